/**
 * The first `limit` UTF-16 units of `text`, one fewer when the cut would split a surrogate pair. A text that
 * already ends in half a pair (cut so by an earlier version and stored) loses that half as well.
 */
export function cutText(text: string, limit: number): string {
  const end = Math.min(text.length, limit);
  const last = text.charCodeAt(end - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? end - 1 : end);
}
