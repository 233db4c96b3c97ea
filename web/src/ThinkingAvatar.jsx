export default function ThinkingAvatar() {
  return (
    <svg className="thinking-avatar" viewBox="0 0 300 300" aria-hidden="true" focusable="false">
      <circle cx="150" cy="152" r="134" fill="#ffffff" stroke="currentColor" strokeWidth="7" />
      <polygon points="50,131 64,101 104,101 104,113 70,113" fill="currentColor" />
      <polygon points="145,131 151,117 226,117 220,131" fill="currentColor" />
      <path
        d="M126 140 L126 178 C126 200 132 210 148 210 C160 210 168 203 172 192"
        fill="none"
        stroke="currentColor"
        strokeWidth="12"
        strokeLinecap="round"
      />
      <circle className="avatar-eye" cx="82" cy="155" r="13" fill="currentColor" />
      <circle className="avatar-eye" cx="192" cy="155" r="13" fill="currentColor" />
    </svg>
  );
}
