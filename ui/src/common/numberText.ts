// Kept for the page: a number's own locale formatting makes a new formatter at each call, and some numbers
// are drawn again at every status poll.
const formatter = new Intl.NumberFormat();

/** `value` as its own locale formatting gives it. */
export function numberText(value: number): string {
  return formatter.format(value);
}
