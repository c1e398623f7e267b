import type { Edges } from "../common/Edges";

/** The selection after a click on a card, given whether Ctrl/Meta (additive) and Shift (range) were held. */
export function nextSelection(
  visibleKeys: readonly number[],
  key: number,
  selection: readonly number[],
  anchor: number | null,
  additive: boolean,
  range: boolean,
): number[] {
  const a = anchor === null ? -1 : visibleKeys.indexOf(anchor);
  const k = visibleKeys.indexOf(key);
  if (k < 0) return [...selection];
  if (range && a >= 0) {
    const span = visibleKeys.slice(Math.min(a, k), Math.max(a, k) + 1);
    if (!additive) return span;
    return [...selection, ...span.filter((item) => !selection.includes(item))];
  }
  if (additive) return selection.includes(key) ? selection.filter((item) => item !== key) : [...selection, key];
  return [key];
}

/** Strict overlap: rectangles that only touch do not overlap. */
export function rectsOverlap(a: Edges, b: Edges): boolean {
  return a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
}
