/** A text with an on/off switch; toggling hands the new state to `set`. */
export function ToggleRow({ text, on, set }: { text: string; on: boolean; set(on: boolean): void }) {
  return (
    <label className="toggle-row">
      <span>{text}</span>
      <input type="checkbox" role="switch" checked={on} onChange={(event) => set(event.currentTarget.checked)} />
    </label>
  );
}
