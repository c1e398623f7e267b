import { useState } from "react";
import { formatTimecode, parseTimecode } from "../timecode";

interface StartTimecodeFieldProps {
  frames: number;
  rate: string;
  onChange(frames: number): void;
  error(failure: unknown): void;
}

/** The start timecode: shows the draft's address, reads a typed one when the field is left. */
export function StartTimecodeField({ frames, rate, onChange, error }: StartTimecodeFieldProps) {
  const [typed, setTyped] = useState<string | null>(null);
  const leave = () => {
    if (typed === null) return;
    const parsed = parseTimecode(typed, rate);
    if (parsed.ok) onChange(parsed.value);
    else error(new Error(parsed.message));
    setTyped(null);
  };
  return (
    <input
      className="mono"
      aria-label="起始时码"
      value={typed ?? formatTimecode(frames, rate)}
      onChange={(event) => setTyped(event.currentTarget.value)}
      onBlur={leave}
      onKeyDown={(event) => {
        if (event.key === "Enter") event.currentTarget.blur();
      }}
    />
  );
}
