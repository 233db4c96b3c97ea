import { useEffect, useState } from 'react';
import { FolderSearch } from 'lucide-react';
import { invokeCommand, isDesktopApp } from './bridge.js';

export default function App() {
  const [status, setStatus] = useState(isDesktopApp ? 'Connecting…' : 'Open Veltrin from the desktop app.');

  useEffect(() => {
    if (!isDesktopApp) return;
    invokeCommand('list_scan_roots')
      .then((roots) => setStatus(`${roots.length} saved folders`))
      .catch((error) => setStatus(String(error)));
  }, []);

  return (
    <main className="app-shell">
      <h1>
        <FolderSearch aria-hidden="true" /> Veltrin
      </h1>
      <p role="status">{status}</p>
    </main>
  );
}
