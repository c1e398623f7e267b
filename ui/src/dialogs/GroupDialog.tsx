import { useEffect, useId, useRef } from "react";

export interface GroupDialogProps {
  renaming: boolean;
  value: string;
  onChange: (value: string) => void;
  onSave: () => void;
  onClose: () => void;
}

/** The dialog that names a new group or renames one. */
export function GroupDialog({ renaming, value, onChange, onSave, onClose }: GroupDialogProps) {
  const inputRef = useRef<HTMLInputElement>(null);
  const titleId = useId();
  useEffect(() => inputRef.current?.focus(), []);
  return (
    <div className="dialog-backdrop">
      <form
        className="group-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        onSubmit={(event) => {
          event.preventDefault();
          onSave();
        }}
      >
        <h2 id={titleId}>{renaming ? "重命名节目分组" : "新建节目分组"}</h2>
        <label>
          分组名称
          <input ref={inputRef} value={value} onChange={(event) => onChange(event.currentTarget.value)} />
        </label>
        <div className="dialog-actions">
          <button type="button" className="subtle-btn" onClick={onClose}>
            取消
          </button>
          <button type="submit" className="primary-btn">保存分组</button>
        </div>
      </form>
    </div>
  );
}
