import { useEffect, useState } from "react";

interface NumberFieldProps {
  label: string;
  value: number;
  min: number;
  step?: number;
  disabled: boolean;
  /** Returns whether the value was taken; a refused value returns the field to the current one. */
  onCommit: (value: number) => boolean;
}

/** A numeric input that commits on Enter or when it loses focus. */
export function NumberField({ label, value, min, step = 1, disabled, onCommit }: NumberFieldProps) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const commit = () => {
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
        if (event.key === "Enter") commit();
      }}
    />
  );
}
