import ChangeLogPanel from './organize/ChangeLogPanel.jsx';
import LastScanPanel from './organize/LastScanPanel.jsx';
import OrganizationPanel from './organize/OrganizationPanel.jsx';

export default function OrganizeView({
  suggestions,
  isLoadingSuggestions,
  suggestionsOpen,
  applyingId,
  scanSummary,
  actions,
  onGenerate,
  onAccept,
  onDismiss,
  onReveal,
  onRevert,
}) {
  return (
    <section className="organize-grid">
      <div className="organize-main">
        <OrganizationPanel
          suggestions={suggestions}
          isLoading={isLoadingSuggestions}
          isOpen={suggestionsOpen}
          applyingId={applyingId}
          onLoad={onGenerate}
          onAccept={onAccept}
          onDismiss={onDismiss}
          onReveal={onReveal}
        />
      </div>
      <aside className="organize-side">
        <LastScanPanel scanSummary={scanSummary} />
        <ChangeLogPanel actions={actions} onRevert={onRevert} />
      </aside>
    </section>
  );
}
