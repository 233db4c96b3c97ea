import {
  aiCleanupSuggestions,
  executeCleanupSuggestion,
  revertOrganizationAction,
  searchFiles,
} from './api.js';
import ChangeLogPanel from './organize/ChangeLogPanel.jsx';
import LastScanPanel from './organize/LastScanPanel.jsx';
import OrganizationPanel from './organize/OrganizationPanel.jsx';
import { acceptSuggestion, dismissSuggestion, generateSuggestions, revertAction } from './organize/organizeActions.js';

const commands = { aiCleanupSuggestions, executeCleanupSuggestion, revertOrganizationAction, searchFiles };

// The Organize view: suggestions in the main column, the last scan and the change log beside
// them. `organize` is the view's own state, `organizeEvents` its events and the change-log
// loader; the last search (its folder, request and files) and the index refresh are there to
// reload after a change on disk. `accepting` and `reverting` (usePending) belong to the page,
// so a command that runs on while the user visits the other view still holds its button.
export default function OrganizeView({
  organize,
  organizeEvents,
  accepting,
  reverting,
  scanSummary,
  selectedPath,
  lastRequest,
  setFiles,
  refreshIndexViews,
  showNotice,
  showError,
  onReveal,
}) {
  const app = { ...organizeEvents, selectedPath, lastRequest, setFiles, refreshIndexViews, showNotice, showError, commands };
  return (
    <section className="organize-grid">
      <div className="organize-main">
        <OrganizationPanel
          suggestions={organize.suggestions}
          isLoading={organize.isLoadingSuggestions}
          isOpen={organize.suggestionsOpen}
          applyingId={organize.applyingId}
          onLoad={() => generateSuggestions(app)}
          onAccept={(suggestion) => accepting.run('accept', () => acceptSuggestion(suggestion, app))}
          onDismiss={(id) => dismissSuggestion(id, app)}
          onReveal={onReveal}
        />
      </div>
      <aside className="organize-side">
        <LastScanPanel scanSummary={scanSummary} />
        <ChangeLogPanel
          actions={organize.actions}
          reverting={reverting.pending}
          onRevert={(id) => reverting.run(id, () => revertAction(id, app))}
        />
      </aside>
    </section>
  );
}
