// The Organize view: suggestions in the main column, the last scan and the change log beside
// them. page holds App's state and setters, shared the notices, loaders and the reveal.
export default function OrganizeView() {
  return (
    <section className="organize-grid">
      <div className="organize-main" />
      <aside className="organize-side" />
    </section>
  );
}
