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
import { usePending } from './state/pending.js';

const commands = { aiCleanupSuggestions, executeCleanupSuggestion, revertOrganizationAction, searchFiles };

// The Organize view: suggestions in the main column, the last scan and the change log beside
// them. `organize` is the view's own state, `organizeEvents` its events and the change-log
// loader; the last search (its folder, request and files) and the index refresh are there to
// reload after a change on disk.
export default function OrganizeView({
  organize,
  organizeEvents,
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
  // One acceptance at a time (its question included) and one revert per action.
  const accepting = usePending();
  const reverting = usePending();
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
