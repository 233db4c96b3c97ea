import { ChevronRight, Folder, FolderOpen } from 'lucide-react';
import { formatCount } from './format.js';
import { breadcrumbParts } from './search.js';

export function FolderFilter({ selectedPath, folders, onSelect }) {
  const parts = breadcrumbParts(selectedPath);
  return (
    <section className="folder-filter" aria-label="Filter by folder">
      <div className="folder-filter-heading">
        <div>
          <h4>Filter by folder</h4>
          <p>Select a folder to narrow the results. Open a folder to see its subfolders.</p>
        </div>
        {selectedPath && (
          <button type="button" className="ghost-button" onClick={() => onSelect('')}>
            All folders
          </button>
        )}
      </div>
      {selectedPath && (
        <div className="folder-breadcrumbs" aria-label="Selected folder path">
          <button type="button" onClick={() => onSelect('')}>
            All
          </button>
          {parts.map((part, k) => (
            <span className="breadcrumb-part" key={part.path}>
              <ChevronRight size={14} />
              <button type="button" onClick={() => onSelect(part.path)}>
                {k === parts.length - 1 ? <strong>{part.name}</strong> : part.name}
              </button>
            </span>
          ))}
        </div>
      )}
      {folders.length ? (
        <div className="folder-tree">
          {folders.map((folder) => (
            <button type="button" className="folder-tree-item" key={folder.path} onClick={() => onSelect(folder.path)}>
              <FolderOpen size={17} />
              <span title={folder.path}>{folder.name}</span>
              {folder.file_count === 0 ? (
                <small className="folder-unindexed">Not indexed</small>
              ) : (
                <small>{formatCount(folder.file_count)}</small>
              )}
            </button>
          ))}
        </div>
      ) : (
        <div className="folder-filter-empty">
          <Folder size={18} />
          <span>
            {selectedPath ? 'No deeper folders found here.' : 'Folders will appear after Veltrin checks your selected folders.'}
          </span>
        </div>
      )}
    </section>
  );
}
