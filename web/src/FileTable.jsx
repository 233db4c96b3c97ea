import { memo, useMemo, useState } from 'react';
import { ArrowDown, ArrowUp, ArrowUpDown, Eye, FileSearch, FileText } from 'lucide-react';
import { formatBytes, formatDateTime, parentFolder } from './format.js';
import { nextSort, sortFiles } from './search.js';

export function SortHeader({ label, sortKey, activeKey, direction, onSort }) {
  const active = sortKey === activeKey;
  let arrow = <ArrowUpDown size={14} />;
  if (active) arrow = direction === 'asc' ? <ArrowUp size={14} /> : <ArrowDown size={14} />;
  return (
    <th aria-sort={active ? (direction === 'asc' ? 'ascending' : 'descending') : undefined}>
      <button type="button" className={active ? 'sort-button active' : 'sort-button'} onClick={() => onSort(sortKey)}>
        <span>{label}</span>
        {arrow}
      </button>
    </th>
  );
}

function FileTypeCell({ extension }) {
  return (
    <span className="file-type-cell">
      <FileText size={15} />
      {extension || 'file'}
    </span>
  );
}

// A re-sort only moves rows: a row renders again only when its file or handler changes.
const FileRow = memo(function FileRow({ file, onReveal }) {
  const location = parentFolder(file.path);
  return (
    <tr>
      <td>
        <div className="file-name">
          <span>{file.name}</span>
        </div>
      </td>
      <td>
        <FileTypeCell extension={file.extension} />
      </td>
      <td>{formatDateTime(file.modified_at ?? file.created_at)}</td>
      <td>{formatBytes(file.size_bytes)}</td>
      <td title={location}>{location}</td>
      <td>
        <div className="table-actions">
          <button
            type="button"
            className="icon-button"
            title="Reveal in folder"
            aria-label="Reveal in folder"
            onClick={() => onReveal(file)}
          >
            <Eye size={16} />
          </button>
        </div>
      </td>
    </tr>
  );
});

const columns = [
  ['Name', 'name'],
  ['Type', 'type'],
  ['Modified', 'modified'],
  ['Size', 'size'],
  ['Location', 'location'],
];

export function FileTable({ files, onReveal }) {
  const [sort, setSort] = useState({ key: 'modified', direction: 'desc' });
  const rows = useMemo(() => sortFiles(files, sort.key, sort.direction), [files, sort]);

  if (!files.length) {
    return (
      <div className="table-state">
        <FileSearch size={28} />
        <span>Add folders and scan to see files here.</span>
      </div>
    );
  }
  return (
    <div className="table-wrap">
      <table>
        <thead>
          <tr>
            {columns.map(([label, key]) => (
              <SortHeader
                key={key}
                label={label}
                sortKey={key}
                activeKey={sort.key}
                direction={sort.direction}
                onSort={(pressed) => setSort((current) => nextSort(current, pressed))}
              />
            ))}
            <th aria-label="Actions" />
          </tr>
        </thead>
        <tbody>
          {rows.map((file) => (
            <FileRow key={file.id} file={file} onReveal={onReveal} />
          ))}
        </tbody>
      </table>
    </div>
  );
}
