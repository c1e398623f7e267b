import { useEffect, useRef, useState } from "react";

interface NumberFieldProps {
  label: string;
  value: number;
  min: number;
  step?: number;
  disabled: boolean;
  /** Returns whether the value was taken; a refused value returns the field to the current one. */
  onCommit: (value: number) => boolean;
}

/** A numeric input that commits when it is left (Enter leaves it); Escape leaves it without committing. */
export function NumberField({ label, value, min, step = 1, disabled, onCommit }: NumberFieldProps) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const abandoning = useRef(false);
  const commit = () => {
    if (abandoning.current) {
      abandoning.current = false;
      return;
    }
    const parsed = Number(text);
    if (text.trim() === "" || !Number.isFinite(parsed) || parsed < min || parsed === value || !onCommit(parsed)) {
      setText(String(value));
    }
  };
  return (
    <input
      type="number"
      aria-label={label}
      min={min}
      step={step}
      value={text}
      disabled={disabled}
      onChange={(event) => setText(event.currentTarget.value)}
      onBlur={commit}
      onKeyDown={(event) => {
        if (event.key === "Enter") event.currentTarget.blur();
        if (event.key !== "Escape") return;
        // The key is this field's alone: no shortcut or other handler sees it.
        event.preventDefault();
        event.stopPropagation();
        abandoning.current = true;
        setText(String(value));
        event.currentTarget.blur();
      }}
    />
  );
}
