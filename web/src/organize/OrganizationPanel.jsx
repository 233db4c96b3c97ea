import { useState } from 'react';
import { Sparkles } from 'lucide-react';
import { ThinkingAvatar } from '../Thinking.jsx';
import SuggestionCard from './SuggestionCard.jsx';

function PanelBody({ suggestions, isLoading, isOpen, onLoad, renderCard }) {
  if (!isOpen) {
    return (
      <div className="suggestion-intro">
        <p>
          Ask Veltrin for practical reorganization ideas based on the indexed files. Nothing changes until you accept a
          suggestion.
        </p>
        <div className="suggestion-teasers">
          <span>Group project files</span>
          <span>Stash old duplicates</span>
        </div>
        <button type="button" className="ghost-button suggestion-generate" onClick={onLoad}>
          <Sparkles size={16} />
          Generate suggestions
        </button>
      </div>
    );
  }
  if (isLoading) {
    return (
      <p className="suggestion-empty">
        <ThinkingAvatar />
        Veltrin AI is reviewing the indexed files
      </p>
    );
  }
  if (suggestions.length === 0) {
    return <p className="suggestion-empty">No organization suggestions yet. Scan a project folder and try again.</p>;
  }
  return <div className="suggestion-list">{suggestions.map(renderCard)}</div>;
}

export default function OrganizationPanel({
  suggestions,
  isLoading,
  isOpen,
  applyingId,
  onLoad,
  onAccept,
  onDismiss,
  onReveal,
}) {
  // One SuggestionEdit per suggestion id: a field is a typed text (maybe empty) or untouched.
  const [edits, setEdits] = useState({});

  const editField = (id, field, text) => setEdits((all) => ({ ...all, [id]: { ...all[id], [field]: text } }));
  const dismiss = (id) => {
    setEdits(({ [id]: _dropped, ...rest }) => rest);
    onDismiss(id);
  };

  const renderCard = (suggestion) => (
    <SuggestionCard
      key={suggestion.id}
      suggestion={suggestion}
      edit={edits[suggestion.id]}
      applyingId={applyingId}
      onEdit={(field, text) => editField(suggestion.id, field, text)}
      onAccept={onAccept}
      onDismiss={() => dismiss(suggestion.id)}
      onReveal={onReveal}
    />
  );

  return (
    <section className="panel organization-panel">
      <div className="panel-heading compact">
        <div>
          <h3>Organization suggestions</h3>
          <p>AI assistance is enabled for reorganizing files after your approval.</p>
        </div>
      </div>
      <PanelBody
        suggestions={suggestions}
        isLoading={isLoading}
        isOpen={isOpen}
        onLoad={onLoad}
        renderCard={renderCard}
      />
    </section>
  );
}
