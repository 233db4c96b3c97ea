import { ChevronDown, Folder, FolderOpen, Plus, Search, Sparkles, Trash2 } from 'lucide-react';
import { FileTable } from './FileTable.jsx';
import { FolderFilter } from './FolderFilter.jsx';
import { folderName } from './format.js';
import { customRange, fileTypeLabel, roughTimeOptions } from './search.js';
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

function FileTypeDropdown({ selected, options, open, onOpen, onClear, onToggle }) {
  return (
    <div className="file-type-dropdown">
      <button type="button" className="file-type-trigger" aria-expanded={open} onClick={() => onOpen(!open)}>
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

export function SearchPanel({ page, actions }) {
  const custom = page.roughTime === customRange;
  return (
    <section className="panel" id="search">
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
        <FolderChips scanRoots={page.scanRoots} stats={page.stats} onRemove={actions.removeFolder} />
      </div>

      <div className="search-grid">
        <label>
          Keywords
          <input
            value={page.keywordsInput}
            placeholder="retaining wall, estimate, final"
            onChange={(e) => page.setKeywordsInput(e.target.value)}
          />
        </label>
        <label>
          Description
          <input
            value={page.descriptionInput}
            placeholder="Drainage spreadsheet from yesterday"
            onChange={(e) => page.setDescriptionInput(e.target.value)}
          />
        </label>
      </div>

      <details
        className="advanced-filters"
        open={page.advancedOpen}
        onToggle={(e) => page.setAdvancedOpen(e.currentTarget.open)}
      >
        <summary>
          Advanced filters
          <ChevronDown size={16} />
        </summary>
        <div className="search-grid advanced-grid">
          <div>
            File type
            <FileTypeDropdown
              selected={page.selectedExtensions}
              options={page.extensionOptions}
              open={page.fileTypeMenuOpen}
              onOpen={page.setFileTypeMenuOpen}
              onClear={() => page.setSelectedExtensions([])}
              onToggle={actions.toggleExtension}
            />
          </div>
          <label>
            Last saved / modified
            <select value={page.roughTime} onChange={(e) => page.setRoughTime(e.target.value)}>
              {roughTimeOptions.map((option) => (
                <option key={option} value={option}>
                  {option || 'Any time'}
                </option>
              ))}
            </select>
          </label>
          <label>
            From date
            <input type="date" value={page.dateFrom} disabled={!custom} onChange={(e) => page.setDateFrom(e.target.value)} />
          </label>
          <label>
            To date
            <input type="date" value={page.dateTo} disabled={!custom} onChange={(e) => page.setDateTo(e.target.value)} />
          </label>
        </div>
      </details>

      <div className="actions-row">
        <button type="button" className="primary-button" onClick={actions.runSearch}>
          {page.isSearching ? <ThinkingAvatar /> : <Search size={18} />}
          {page.isSearching ? 'Checking folders' : 'Find best matches'}
        </button>
        <span className="ai-badge">
          <Sparkles size={15} />
          AI assistance active
        </span>
      </div>

      {page.isSearching && (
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

export function ResultsPanel({ page, actions }) {
  const { files } = page;
  return (
    <section className="panel">
      <div className="panel-heading">
        <div>
          <h3>Best matches</h3>
          <p>{files.length ? `${files.length} files shown` : 'No indexed files to show yet'}</p>
        </div>
        <button type="button" className="ghost-button" onClick={() => page.setView('organize')}>
          Organize these files
        </button>
      </div>
      <FolderFilter selectedPath={page.selectedPath} folders={page.folders} onSelect={actions.selectFolder} />
      <FileTable files={files} onReveal={actions.revealInFolder} />
    </section>
  );
}

export default function FindView({ page, actions }) {
  return (
    <section className="content-grid">
      <div className="main-column">
        <SearchPanel page={page} actions={actions} />
        {page.showResults && <ResultsPanel page={page} actions={actions} />}
      </div>
    </section>
  );
}
