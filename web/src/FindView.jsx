import { forwardRef, memo, useEffect, useRef } from 'react';
import { ChevronDown, Folder, FolderOpen, Plus, Search, Sparkles, Trash2 } from 'lucide-react';
import { FileTable } from './FileTable.jsx';
import { FolderFilter } from './FolderFilter.jsx';
import { countWord, folderName } from './format.js';
import { customRange, fileTypeLabel, roughTimeOptions } from './search.js';
import { useStableCallback } from './state/stableCallback.js';
import { ThinkingAvatar } from './Thinking.jsx';

function FolderChips({ scanRoots, stats, onRemove }) {
  if (!scanRoots.length) {
    return (
      <div className="look-in-empty">
        <Folder size={20} />
        <span>Add at least one folder before checking for files.</span>
      </div>
    );
  }
  const pending = stats !== null && stats.file_count === 0;
  return (
    <div className="folder-chips">
      {scanRoots.map((root) => (
        <div className="folder-chip" key={root.id}>
          <FolderOpen size={16} />
          <span title={root.path}>
            <strong>{folderName(root.path)}</strong>
            <small>{root.path}</small>
          </span>
          {pending && <em>Pending scan</em>}
          <button
            type="button"
            className="chip-remove"
            title="Remove folder"
            aria-label={`Remove ${root.path}`}
            onClick={() => onRemove(root.id)}
          >
            <Trash2 size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}

// The menu closes on its trigger, on Escape, on a press outside it and when the focus moves to
// a control outside it and its trigger. Focus goes back to the trigger on Escape and on a
// press that gave it to nothing; a control that took it keeps it.
function FileTypeDropdown({ selected, options, open, onOpen, onClear, onToggle }) {
  const dropdown = useRef(null);
  const trigger = useRef(null);
  const setOpen = useStableCallback(onOpen);
  useEffect(() => {
    if (!open) return undefined;
    const onKey = (event) => {
      if (event.key !== 'Escape') return;
      setOpen(false);
      trigger.current?.focus();
    };
    // The press moves the focus only after this runs, so the trigger takes it afterwards.
    const onPress = (event) => {
      if (dropdown.current?.contains(event.target)) return;
      setOpen(false);
      setTimeout(() => {
        const focused = document.activeElement;
        if (!focused || focused === document.body) trigger.current?.focus();
      });
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('pointerdown', onPress);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('pointerdown', onPress);
    };
  }, [open, setOpen]);

  return (
    <div
      className="file-type-dropdown"
      ref={dropdown}
      onBlur={(event) => {
        // No element taking the focus is a press on nothing or the window losing it: the
        // press outside is handled above, and a window given back the focus finds the menu.
        if (open && event.relatedTarget && !event.currentTarget.contains(event.relatedTarget)) onOpen(false);
      }}
    >
      <button
        type="button"
        className="file-type-trigger"
        aria-expanded={open}
        ref={trigger}
        onClick={() => onOpen(!open)}
      >
        <span>{fileTypeLabel(selected)}</span>
        <ChevronDown size={16} />
      </button>
      {open && (
        <div className="file-type-menu" role="menu">
          <label className="file-type-option">
            <input type="checkbox" checked={!selected.length} onChange={onClear} />
            Any file type
          </label>
          {options.map((type) => (
            <label className="file-type-option" key={type}>
              <input type="checkbox" checked={selected.includes(type)} onChange={() => onToggle(type)} />.{type}
            </label>
          ))}
        </div>
      )}
    </div>
  );
}

// Enter in a text or date field runs the search, as the search button does. On the time
// choice Enter is the platform's (WebKitGTK opens the list with it), so it starts nothing.
const searchesOnEnter = (target) => target.tagName === 'INPUT' && target.type !== 'checkbox';

// The form's fields, the folders to look in and the search button. `formActions` and
// `actions` keep their identity, so only the form's own values change as the user types.
export function SearchPanel({ form, formActions, scanRoots, stats, extensionOptions, isSearching, actions }) {
  const { setField } = formActions;
  const custom = form.roughTime === customRange;
  const onKeyDown = (event) => {
    if (event.key === 'Enter' && !event.nativeEvent.isComposing && searchesOnEnter(event.target)) actions.runSearch();
  };
  return (
    <section className="panel" id="search" onKeyDown={onKeyDown}>
      <div className="panel-heading">
        <div>
          <h3>Find a file</h3>
          <p>Tell the app where to look and any details you remember. Every field is optional.</p>
        </div>
        <button type="button" className="ghost-button" onClick={actions.clearSearch}>
          Clear
        </button>
      </div>

      <div className="look-in">
        <div className="look-in-heading">
          <div>
            <h4>Look in these folders</h4>
            <p>Choose the places where you usually save project files.</p>
          </div>
          <button type="button" className="ghost-button" onClick={actions.addFolder}>
            <Plus size={18} />
            Add folder
          </button>
        </div>
        <FolderChips scanRoots={scanRoots} stats={stats} onRemove={actions.removeFolder} />
      </div>

      <div className="search-grid">
        <label>
          Keywords
          <input
            value={form.keywordsInput}
            placeholder="retaining wall, estimate, final"
            onChange={(e) => setField('keywordsInput', e.target.value)}
          />
        </label>
        <label>
          Description
          <input
            value={form.descriptionInput}
            placeholder="Drainage spreadsheet from yesterday"
            onChange={(e) => setField('descriptionInput', e.target.value)}
          />
        </label>
      </div>

      <details
        className="advanced-filters"
        open={form.advancedOpen}
        onToggle={(e) => setField('advancedOpen', e.currentTarget.open)}
      >
        <summary>
          Advanced filters
          <ChevronDown size={16} />
        </summary>
        <div className="search-grid advanced-grid">
          <div>
            File type
            <FileTypeDropdown
              selected={form.selectedExtensions}
              options={extensionOptions}
              open={form.fileTypeMenuOpen}
              onOpen={(open) => setField('fileTypeMenuOpen', open)}
              onClear={() => setField('selectedExtensions', [])}
              onToggle={formActions.toggleExtension}
            />
          </div>
          <label>
            Last saved / modified
            <select value={form.roughTime} onChange={(e) => setField('roughTime', e.target.value)}>
              {roughTimeOptions.map((option) => (
                <option key={option} value={option}>
                  {option || 'Any time'}
                </option>
              ))}
            </select>
          </label>
          <label>
            From date
            <input
              type="date"
              value={form.dateFrom}
              disabled={!custom}
              onChange={(e) => setField('dateFrom', e.target.value)}
            />
          </label>
          <label>
            To date
            <input type="date" value={form.dateTo} disabled={!custom} onChange={(e) => setField('dateTo', e.target.value)} />
          </label>
        </div>
      </details>

      <div className="actions-row">
        <button type="button" className="primary-button" onClick={actions.runSearch}>
          {isSearching ? <ThinkingAvatar /> : <Search size={18} />}
          {isSearching ? 'Checking folders' : 'Find best matches'}
        </button>
        <span className="ai-badge">
          <Sparkles size={15} />
          AI assistance active
        </span>
      </div>

      {isSearching && (
        <div className="inline-thinking">
          <ThinkingAvatar />
          <div>
            <strong>Checking folders</strong>
            <span>Veltrin is matching names, dates, file types, and folders.</span>
          </div>
        </div>
      )}
    </section>
  );
}

// Renders again only when the results, the folder tiles or the chosen folder change.
// `ref` is the panel, which a search the user started brings into view.
export const ResultsPanel = memo(
  forwardRef(function ResultsPanel({ files, folders, selectedPath, onSelectFolder, onReveal, onOrganize }, ref) {
    return (
      <section className="panel" ref={ref}>
        <div className="panel-heading">
          <div>
            <h3>Best matches</h3>
            <p>
              {files.length ? `${files.length} ${countWord(files.length, 'file', 'files')} shown` : 'No indexed files to show yet'}
            </p>
          </div>
          <button type="button" className="ghost-button" onClick={onOrganize}>
            Organize these files
          </button>
        </div>
        <FolderFilter selectedPath={selectedPath} folders={folders} onSelect={onSelectFolder} />
        <FileTable files={files} onReveal={onReveal} />
      </section>
    );
  }),
);

export default function FindView({
  form,
  formActions,
  scanRoots,
  stats,
  extensionOptions,
  isSearching,
  showResults,
  files,
  folders,
  selectedPath,
  actions,
  resultsRef,
}) {
  return (
    <section className="content-grid">
      <div className="main-column">
        <SearchPanel
          form={form}
          formActions={formActions}
          scanRoots={scanRoots}
          stats={stats}
          extensionOptions={extensionOptions}
          isSearching={isSearching}
          actions={actions}
        />
        {showResults && (
          <ResultsPanel
            ref={resultsRef}
            files={files}
            folders={folders}
            selectedPath={selectedPath}
            onSelectFolder={actions.selectFolder}
            onReveal={actions.revealInFolder}
            onOrganize={actions.openOrganize}
          />
        )}
      </div>
    </section>
  );
}
