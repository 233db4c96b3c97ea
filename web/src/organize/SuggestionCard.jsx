import { FileText } from 'lucide-react';
import { ThinkingAvatar } from '../Thinking.jsx';
import { formatBytes } from '../format.js';
import { actionLabel, editedSuggestion } from './organizeActions.js';

const SHOWN_FILES = 4;

// One idea input: what the user typed (even when emptied), else the suggested value.
function IdeaInput({ label, suggested, typed, onType }) {
  return (
    <label>
      {label}
      <input value={typed ?? suggested ?? ''} onChange={(event) => onType(event.target.value)} />
    </label>
  );
}

export default function SuggestionCard({ suggestion, edit, applyingId, onEdit, onAccept, onDismiss, onReveal }) {
  const { action, title, reason, warning, suggested_name: name, suggested_folder: folder, files } = suggestion;
  const isApplying = applyingId === suggestion.id;
  // A rename always offers its name input: without one, Accept could only ask for a name.
  const showName = Boolean(name) || action === 'rename';
  return (
    <article className="suggestion-card">
      <div className="suggestion-heading">
        <span>{actionLabel(action)}</span>
        <strong>{title}</strong>
      </div>
      <p>{reason}</p>
      {warning ? <p className="suggestion-warning">{warning}</p> : null}
      {showName || folder ? (
        <div className="suggestion-meta">
          {showName ? (
            <IdeaInput label="Name idea" suggested={name} typed={edit?.name} onType={(text) => onEdit('name', text)} />
          ) : null}
          {folder ? (
            <IdeaInput
              label="Folder idea"
              suggested={folder}
              typed={edit?.folder}
              onType={(text) => onEdit('folder', text)}
            />
          ) : null}
        </div>
      ) : null}
      <div className="suggestion-files">
        {/* an AI suggestion may name one file twice, so the position joins the id in the key */}
        {files.slice(0, SHOWN_FILES).map((file, position) => (
          <button key={`${file.id}-${position}`} type="button" title={file.path} onClick={() => onReveal(file)}>
            <span>
              <FileText size={14} /> <span className="suggestion-file-name">{file.name}</span>
            </span>
            <small>{formatBytes(file.size_bytes)}</small>
          </button>
        ))}
      </div>
      <div className="suggestion-actions">
        <button
          type="button"
          className="primary-button"
          disabled={applyingId != null}
          onClick={() => onAccept(editedSuggestion(suggestion, edit))}
        >
          {isApplying ? (
            <>
              <ThinkingAvatar />
              Applying
            </>
          ) : (
            'Accept suggestion'
          )}
        </button>
        <button type="button" className="ghost-button" onClick={onDismiss}>
          Not now
        </button>
      </div>
    </article>
  );
}
