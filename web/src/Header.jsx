import { CalendarClock, FileSearch, Folder, HardDrive, X } from 'lucide-react';
import { formatBytes, formatShortDate } from './format.js';
import { darkLogo, lightLogo } from './logo.js';

export function Topbar({ view, onView }) {
  const tab = (name, label) => (
    <button type="button" className={view === name ? 'active' : undefined} onClick={() => onView(name)}>
      {label}
    </button>
  );
  return (
    <header className="topbar">
      <div className="brand-lockup">
        <div className="brand-logo" aria-label="Veltrin logo">
          <picture className="brand-logo-picture">
            <source media="(prefers-color-scheme: dark)" srcSet={darkLogo} />
            <img className="brand-logo-mark" src={lightLogo} alt="" />
          </picture>
          <span className="brand-logo-name">Veltrin</span>
        </div>
        <h2>What file are you trying to find?</h2>
      </div>
      <nav className="view-tabs" aria-label="Veltrin sections">
        {tab('find', 'Find files')}
        {tab('organize', 'Organize')}
      </nav>
    </header>
  );
}

export function NoticeLine({ notice, onDismiss }) {
  return (
    <div className={`notice ${notice.type}`} role="status">
      <span>{notice.message}</span>
      <button type="button" className="notice-close" aria-label="Dismiss message" onClick={onDismiss}>
        <X size={15} />
      </button>
    </div>
  );
}

export function MetricTile({ icon, label, value }) {
  return (
    <div className="metric">
      <div className="metric-icon">{icon}</div>
      <div>
        <span>{label}</span>
        <strong>{value}</strong>
      </div>
    </div>
  );
}

export function Metrics({ stats }) {
  return (
    <section className="metrics-grid" aria-label="File index metrics">
      <MetricTile icon={<Folder size={18} />} label="Folders" value={String(stats?.folder_count ?? 0)} />
      <MetricTile icon={<FileSearch size={18} />} label="Indexed files" value={String(stats?.file_count ?? 0)} />
      <MetricTile icon={<HardDrive size={18} />} label="Total size" value={formatBytes(stats?.total_size_bytes ?? 0)} />
      <MetricTile icon={<CalendarClock size={18} />} label="Last scan" value={formatShortDate(stats?.latest_indexed_at)} />
    </section>
  );
}
