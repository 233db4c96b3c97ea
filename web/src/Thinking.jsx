import { avatarNose } from './logo.js';

// The busy indicator: the logo's face in the current colour, bobbing and blinking.
export function ThinkingAvatar() {
  return (
    <svg className="thinking-avatar" viewBox="0 0 300 300" aria-hidden="true" focusable="false">
      <circle cx="150" cy="152" r="134" fill="#ffffff" stroke="currentColor" strokeWidth="7" />
      <polygon points="50,131 64,101 104,101 104,113 70,113" fill="currentColor" />
      <polygon points="145,131 151,117 226,117 220,131" fill="currentColor" />
      <path d={avatarNose} fill="none" stroke="currentColor" strokeWidth="12" strokeLinecap="round" />
      <circle className="avatar-eye" cx="82" cy="155" r="13" fill="currentColor" />
      <circle className="avatar-eye" cx="192" cy="155" r="13" fill="currentColor" />
    </svg>
  );
}

export function ThinkingStatus({ title, text }) {
  return (
    <section className="thinking-status" role="status">
      <ThinkingAvatar />
      <div>
        <strong>{title}</strong>
        <span>{text}</span>
      </div>
    </section>
  );
}
