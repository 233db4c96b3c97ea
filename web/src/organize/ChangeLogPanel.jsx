import { countWord, formatShortDate } from '../format.js';
import { actionLabel } from './organizeActions.js';

export function changeDetails(action) {
  const count = action.files.length;
  return `${formatShortDate(action.created_at)} · ${count} ${countWord(count, 'file', 'files')}`;
}

function HistoryCard({ action, isReverting, onRevert }) {
  const reverted = action.reverted_at != null;
  return (
    <article className="history-card">
      <div>
        <span>{actionLabel(action.action_type)}</span>
        <strong>{action.title}</strong>
        <small>{changeDetails(action)}</small>
      </div>
      {action.remark ? <p>{action.remark}</p> : null}
      <button type="button" className="ghost-button" disabled={reverted || isReverting} onClick={() => onRevert(action.id)}>
        {reverted ? 'Reverted' : 'Revert'}
      </button>
    </article>
  );
}

// `reverting` holds the ids of the actions whose revert runs: their buttons wait for it.
export default function ChangeLogPanel({ actions, reverting, onRevert }) {
  return (
    <section className="panel">
      <div className="panel-heading compact">
        <div>
          <h3>Change log</h3>
          <p>Accepted Veltrin actions can be reverted here.</p>
        </div>
      </div>
      {actions.length > 0 ? (
        <div className="history-list">
          {actions.map((action) => (
            <HistoryCard key={action.id} action={action} isReverting={reverting.has(action.id)} onRevert={onRevert} />
          ))}
        </div>
      ) : (
        <p className="suggestion-empty">Accepted organization changes will appear here.</p>
      )}
    </section>
  );
}
