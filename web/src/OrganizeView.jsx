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
// them. page holds App's state and setters, shared the notices, loaders and the reveal.
export default function OrganizeView({ page, shared }) {
  const app = { ...page, ...shared, commands };
  return (
    <section className="organize-grid">
      <div className="organize-main">
        <OrganizationPanel
          suggestions={page.suggestions}
          isLoading={page.isLoadingSuggestions}
          isOpen={page.suggestionsOpen}
          applyingId={page.applyingId}
          onLoad={() => generateSuggestions(app)}
          onAccept={(suggestion) => acceptSuggestion(suggestion, app)}
          onDismiss={(id) => dismissSuggestion(id, app)}
          onReveal={shared.revealInFolder}
        />
      </div>
      <aside className="organize-side">
        <LastScanPanel scanSummary={page.scanSummary} />
        <ChangeLogPanel actions={page.actions} onRevert={(id) => revertAction(id, app)} />
      </aside>
    </section>
  );
}
