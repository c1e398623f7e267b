import { useEffect, useState } from "react";

interface DraftNumberInputProps {
  value: number;
  min: number;
  max: number;
  step: number;
  write(value: number): void;
  label?: string;
}

/**
 * A plain number input that writes the number of its text on every change (an emptied input writes 0).
 * A text the input cannot read as a number ("2,5" typed with a decimal comma) writes nothing, so the draft
 * keeps its value rather than taking 0. Its bounds are hints only: the settings check catches what lies
 * outside them.
 */
export function DraftNumberInput({ value, min, max, step, write, label }: DraftNumberInputProps) {
  const [text, setText] = useState(String(value));
  // Follow the draft when it changes from elsewhere, but keep a text that already reads as the value
  // (an emptied field or "0." while typing).
  useEffect(() => {
    setText((current) => (textValue(current) === value ? current : String(value)));
  }, [value]);
  return (
    <input
      type="number"
      aria-label={label}
      min={min}
      max={max}
      step={step}
      value={text}
      onChange={(event) => {
        const next = event.currentTarget.value;
        setText(next);
        if (!event.currentTarget.validity.badInput) write(textValue(next));
      }}
    />
  );
}

function textValue(text: string): number {
  return text.trim() === "" ? 0 : Number(text);
}
