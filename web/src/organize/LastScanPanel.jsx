import { TriangleAlert } from 'lucide-react';
import { countWord, formatCount } from '../format.js';

const LISTED_ERRORS = 8;

// The count covers every file the scan passed over: temporary names and files that the
// search's type, folder, time or keyword tests left out.
export function skippedSummary(count) {
  return `${formatCount(count)} ${countWord(count, 'file', 'files')} skipped: temporary or not matching the search`;
}

export function scanErrorSummary(count) {
  return `${count} ${countWord(count, 'folder or file', 'folders or files')} could not be read`;
}

export default function LastScanPanel({ scanSummary }) {
  const errors = scanSummary?.errors ?? [];
  return (
    <section className="panel">
      <div className="panel-heading compact">
        <div>
          <h3>Last scan</h3>
          <p>{scanSummary ? skippedSummary(scanSummary.skipped_files) : 'No scan yet'}</p>
        </div>
      </div>
      {errors.length > 0 ? (
        <details className="error-details">
          <summary>
            <TriangleAlert size={15} />
            {scanErrorSummary(errors.length)}
          </summary>
          <ul>
            {errors.slice(0, LISTED_ERRORS).map((text, index) => (
              <li key={index}>{text}</li>
            ))}
          </ul>
        </details>
      ) : (
        <p className="muted scan-muted">No scan warnings.</p>
      )}
    </section>
  );
}
