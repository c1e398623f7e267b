import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { applyCueText } from "../show/cueText";
import { showLimits, type Cue } from "../show/ShowDocument";

export interface CueTextDialogProps {
  cue: Cue;
  mode: "name" | "note";
  blocked: boolean;
  onSave: (text: string) => string | null;
  onClose: () => void;
}

const focusable = "input:not([disabled]), textarea:not([disabled]), button:not([disabled])";

/** The rename and note dialog of one cue. */
export function CueTextDialog({ cue, mode, blocked, onSave, onClose }: CueTextDialogProps) {
  const isName = mode === "name";
  const [text, setText] = useState(isName ? cue.name : (cue.note ?? ""));
  const [error, setError] = useState("");
  const formRef = useRef<HTMLFormElement>(null);
  const fieldRef = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
  const titleId = useId();
  const helpId = useId();

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    fieldRef.current?.focus();
    if (isName) fieldRef.current?.select();
    return () => {
      if (before && document.contains(before)) before.focus();
    };
  }, [isName]);

  function submit(): void {
    if (blocked) return;
    const checked = applyCueText(cue, mode, text);
    const failure = checked.ok ? onSave(isName ? checked.value.name : (checked.value.note ?? "")) : checked.message;
    if (failure !== null) {
      setError(failure);
      fieldRef.current?.focus();
    }
  }

  // Keys stay inside the dialog so the workbench's shortcuts never see them.
  function onKeyDown(event: KeyboardEvent<HTMLFormElement>): void {
    event.stopPropagation();
    if (event.nativeEvent.isComposing) {
      if (event.key === "Enter") event.preventDefault();
      return;
    }
    if (event.key === "Escape") {
      event.preventDefault();
      onClose();
    } else if (event.key === "Tab") {
      const items = [...(formRef.current?.querySelectorAll<HTMLElement>(focusable) ?? [])];
      if (items.length === 0) return;
      event.preventDefault();
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : (at + 1) % items.length;
      items[next]!.focus();
    }
  }

  const change = (value: string) => {
    setText(value);
    setError("");
  };
  const nameLimit = Math.max(showLimits.cueName, cue.name.length);
  return (
    <div className="dialog-backdrop">
      <form
        ref={formRef}
        className="group-dialog rename-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={helpId}
        onKeyDown={onKeyDown}
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <h2 id={titleId}>{isName ? "重命名素材" : "编辑演出备注"}</h2>
        <p id={helpId}>
          {isName
            ? "名称用于卡片、播放列表和合并队列，并随演出文件保存。"
            : "备注会高亮显示在 Cue 上，并随演出文件保存。清空即可移除备注。"}
        </p>
        <label>
          {isName ? "素材名称" : "演出备注"}
          {isName ? (
            <input
              ref={fieldRef}
              aria-label="新的素材名称"
              value={text}
              maxLength={nameLimit}
              onChange={(event) => change(event.currentTarget.value)}
            />
          ) : (
            <textarea
              ref={fieldRef}
              aria-label="演出备注"
              rows={5}
              placeholder="例如：主持人走到台口后再播放"
              value={text}
              maxLength={showLimits.cueNote}
              onChange={(event) => change(event.currentTarget.value)}
            />
          )}
        </label>
        {isName ? (
          <small className="rename-source" title={cue.asset.path ?? cue.asset.name}>
            原始文件：{cue.asset.name}
            <br />
            仅修改演出内名称，原文件名、路径与音质保持不变。
          </small>
        ) : (
          <small>
            {cue.name} · {text.length} / {showLimits.cueNote}
          </small>
        )}
        {blocked && <p className="dialog-blocked">请停止播放并解除演出锁定后再保存。</p>}
        {error !== "" && <p role="alert">{error}</p>}
        <div className="dialog-actions">
          <button type="button" className="subtle-btn" onClick={onClose}>
            取消
          </button>
          <button type="submit" className="primary-btn" disabled={blocked}>
            {isName ? "保存名称" : "保存备注"}
          </button>
        </div>
      </form>
    </div>
  );
}
