export function Workbench() {
  return <div className="app-shell" />;
}
