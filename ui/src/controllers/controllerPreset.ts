/** The complete bindings of a named preset; every other name gives the catalog defaults. */
export function controllerPreset(name: string): Record<string, string[]> {
  const steps: Record<string, [string, string]> = {
    page: ["PageUp", "PageDown"],
    arrows: ["ArrowLeft", "ArrowRight"],
    vertical: ["ArrowUp", "ArrowDown"],
  };
  if (!Object.hasOwn(steps, name)) return {};
  const [previous, next] = steps[name]!;
  return {
    play: ["MediaPlay", "F5"],
    toggle: ["MediaPlayPause", "Space"],
    stop: ["MediaStop", "Escape"],
    volumeUp: ["AudioVolumeUp", "Equal"],
    volumeDown: ["AudioVolumeDown", "Minus"],
    previous: ["MediaTrackPrevious", previous],
    next: ["MediaTrackNext", next],
  };
}
