import { useId } from 'react';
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

// A file of the card, with its path as a tooltip drawn by the page: the browser's own tooltip
// stays on screen after its card is removed under a resting pointer, this one goes with it.
function FileButton({ file, tipId, onReveal }) {
  return (
    <span className="suggestion-file">
      <button type="button" aria-describedby={tipId} onClick={() => onReveal(file)}>
        <span>
          <FileText size={14} /> <span className="suggestion-file-name">{file.name}</span>
        </span>
        <small>{formatBytes(file.size_bytes)}</small>
      </button>
      <span role="tooltip" id={tipId} className="suggestion-file-tip">
        {file.path}
      </span>
    </span>
  );
}

export default function SuggestionCard({ suggestion, edit, applyingId, onEdit, onAccept, onDismiss, onReveal }) {
  const { action, title, reason, warning, suggested_name: name, suggested_folder: folder, files } = suggestion;
  const isApplying = applyingId === suggestion.id;
  const tipIds = useId();
  // A rename always offers its name input and a move its folder input: without one, Accept
  // could only ask for the idea.
  const showName = Boolean(name) || action === 'rename';
  const showFolder = Boolean(folder) || action === 'move';
  return (
    <article className="suggestion-card">
      <div className="suggestion-heading">
        <span>{actionLabel(action)}</span>
        <strong>{title}</strong>
      </div>
      <p>{reason}</p>
      {warning ? <p className="suggestion-warning">{warning}</p> : null}
      {showName || showFolder ? (
        <div className="suggestion-meta">
          {showName ? (
            <IdeaInput label="Name idea" suggested={name} typed={edit?.name} onType={(text) => onEdit('name', text)} />
          ) : null}
          {showFolder ? (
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
          <FileButton key={`${file.id}-${position}`} file={file} tipId={`${tipIds}-${position}`} onReveal={onReveal} />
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
