const volumeWindowMs = 80;

/** Which presses may act: one per action inside its window, none from a held non-volume key. */
export class ControllerDebounce {
  last: { action: string; source: string; at: number } | null = null;

  /** True when the press acts; a refused press leaves the window counting from the last accepted one. */
  allow(action: string, source: string, now: number, repeat: boolean, debounceMs: number): boolean {
    const volume = action === "volumeUp" || action === "volumeDown";
    if (repeat && !volume) return false;
    const window = volume ? volumeWindowMs : debounceMs;
    if (this.last && this.last.action === action && now - this.last.at < window) return false;
    this.last = { action, source, at: now };
    return true;
  }
}
