/**
 * A text that changes with every status poll. Its box takes the size of a placeholder of the same shape (the
 * digits as zeros, drawn invisibly by the style sheet), and the value is laid out inside that box alone, so a
 * new value lays out and repaints nothing around it.
 */
export function LiveText({ className, text }: { className: string; text: string }) {
  return (
    <span className={`${className} live-text`} data-shape={text.replace(/\d/g, "0")}>
      <span>{text}</span>
    </span>
  );
}
