import { GripVertical, Play, StickyNote } from "lucide-react";
import { memo, type CSSProperties, type MouseEvent, type PointerEvent } from "react";
import { formatClock } from "../show/showEdits";
import type { Cue } from "../show/ShowDocument";
import type { CueCardColors } from "./cueCardColors";
import type { CueCardStateName } from "./cueCardState";
import { miniWavePath } from "./miniWavePath";

/** The operations every card shares; made once so that a status poll redraws only changed cards. */
export interface CueCardActions {
  select(cue: Cue, event: MouseEvent, isDouble: boolean): void;
  context(cue: Cue, event: MouseEvent): void;
  launch(cue: Cue): void;
  dragStart(key: number): void;
  dragCancel(): void;
  drop(key: number, x: number, y: number): void;
}

export interface CueCardProps {
  cue: Cue;
  index: number;
  state: CueCardStateName;
  selected: boolean;
  surface: CueCardColors;
  frame?: number;
  editingBlocked: boolean;
  blocked: boolean;
  actions: CueCardActions;
}

// Icons drawn once: the same element on every render is skipped by the reconciler.
const iconStickyNote = <StickyNote size={13} />;
const iconGrip = <GripVertical size={14} />;
const iconPlay = <Play size={15} fill="currentColor" />;

export const decodeHint = "音频读取有提示，请在素材属性查看并试听";

const tags: Record<CueCardStateName, string> = {
  playing: "正在播放",
  loaded: "已载入",
  paused: "Ⅱ 已暂停",
  played: "✓ 已播放",
  ready: "待播放",
};

function formatWord(path: string | null): string {
  if (path === null) return "TEST TONE";
  return path.slice(path.lastIndexOf(".") + 1).toUpperCase();
}

function endAction(cue: Cue): string {
  if (cue.looped) return "循环";
  return cue.followNext ? "播放下一个" : "单曲停止";
}

function description(cue: Cue): string | undefined {
  const parts = [];
  if (cue.note) parts.push(`演出备注：${cue.note}`);
  if (cue.asset.decodeWarning) parts.push(decodeHint);
  return parts.length > 0 ? parts.join("。") : undefined;
}

// The bar moves in steps of 1/512 of its length, under a pixel in every card view but the widest list, so
// a long cue's card is redrawn when its bar visibly moves rather than at every poll: each redraw of the card
// adds its area to what the page composites in that frame, with the deck's far above it.
const progressSteps = 512;

function progress(cue: Cue, frame: number | undefined): number {
  const { start, end } = cue.region;
  const p = ((frame ?? start) - start) / Math.max(1, end - start);
  return Math.round(Math.min(1, Math.max(0, p)) * progressSteps) / progressSteps;
}

/** One cue card; pure in its inputs. */
export const CueCard = memo(function CueCard(props: CueCardProps) {
  const { cue, index, state, selected, surface, frame, editingBlocked, blocked, actions } = props;
  const { asset, region } = cue;
  const described = description(cue);
  const descriptionId = described ? `cue-description-${cue.key}` : undefined;
  return (
    <article
      className={`cue-card is-${state}${selected ? " is-selected" : ""}`}
      data-cue-key={cue.key}
      style={surface as unknown as CSSProperties}
      onContextMenu={(event) => actions.context(cue, event)}
    >
      <button
        type="button"
        className="cue-select"
        aria-label={`选择 ${cue.name}`}
        aria-describedby={descriptionId}
        onClick={(event) => actions.select(cue, event, false)}
        onDoubleClick={(event) => actions.select(cue, event, true)}
      >
        <span className="cue-card-top">
          <span className="cue-number mono">{String(index + 1).padStart(2, "0")}</span>
          <span className="cue-tag">
            {state === "playing" && <i />}
            {tags[state]}
          </span>
        </span>
        <h3>{cue.name}</h3>
        {cue.note && (
          <span className="cue-note" title={cue.note}>
            {iconStickyNote}
            <span>{cue.note}</span>
          </span>
        )}
        <span className="cue-format">
          {asset.decodeWarning && (
            <span className="decode-badge" title={decodeHint}>
              注意
            </span>
          )}
          <span>{formatWord(asset.path)}</span>
          <i />
          <span>{`${asset.sampleRate / 1000} kHz · ${asset.channels} CH`}</span>
        </span>
        <span className="mini-wave" aria-hidden="true">
          <svg viewBox="0 0 112 36" preserveAspectRatio="none">
            <path d={miniWavePath(asset.peaks)} />
          </svg>
        </span>
        {descriptionId && (
          <span id={descriptionId} hidden>
            {described}
          </span>
        )}
      </button>
      <button
        type="button"
        className="card-grip"
        aria-label={`拖动排序 ${cue.name}`}
        disabled={editingBlocked}
        onPointerDown={(event: PointerEvent<HTMLButtonElement>) => {
          event.preventDefault();
          actions.dragStart(cue.key);
          event.currentTarget.setPointerCapture(event.pointerId);
        }}
        onPointerCancel={() => actions.dragCancel()}
        onPointerUp={(event) => actions.drop(cue.key, event.clientX, event.clientY)}
      >
        {iconGrip}
      </button>
      <div className="card-footer">
        <span className="mono">{formatClock(region.end - region.start, asset.sampleRate)}</span>
        <span>{endAction(cue)}</span>
        <button type="button" aria-label={`播放 ${cue.name}`} disabled={blocked} onClick={() => actions.launch(cue)}>
          {iconPlay}
        </button>
      </div>
      {state === "playing" && (
        <span className="cue-progress" style={{ transform: `scaleX(${progress(cue, frame)})` }} />
      )}
    </article>
  );
});
