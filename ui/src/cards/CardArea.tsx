import { AudioLines, ChevronRight, Upload } from "lucide-react";
import { memo, useEffect, useMemo, useRef, useState, useSyncExternalStore, type MouseEvent, type PointerEvent } from "react";
import { cueColor } from "../show/palettes";
import type { Cue } from "../show/ShowDocument";
import type { WorkbenchConditions } from "../state/conditions";
import type { Workbench } from "../state/Workbench";
import type { WorkbenchState } from "../state/WorkbenchState";
import type { DropTarget } from "../state/Workbench";
import { CueCard, type CueCardActions, type CueCardProps } from "./CueCard";
import { cueCardColors, type CueCardColors } from "./cueCardColors";
import { cueCardState, type CueCardStateName } from "./cueCardState";
import { visibleCues } from "../show/visibleCues";

// Icons drawn once: the same element on every render is skipped by the reconciler.
const iconAudioLines35 = <AudioLines size={35} />;
const iconChevronRight13 = <ChevronRight size={13} />;
const iconUpload16 = <Upload size={16} />;

interface CardAreaProps {
  workbench: Workbench;
  state: WorkbenchState;
  conditions: WorkbenchConditions;
}

const controls = "button, input, select, textarea, a, .cue-card";

/** The card for the point, or "end" for a point on the area past its last card. */
function dropTargetAt(x: number, y: number): DropTarget {
  const element = document.elementFromPoint(x, y);
  const card = element?.closest<HTMLElement>("[data-cue-key]");
  if (card) return { key: Number(card.dataset.cueKey) };
  const area = element?.closest<HTMLElement>(".cue-content");
  const last = area?.querySelector<HTMLElement>(".cue-card:last-of-type");
  if (!area || !last) return null;
  const box = last.getBoundingClientRect();
  const pastLast = y > box.bottom || (y >= box.top && x > box.right);
  return pastLast ? "end" : null;
}

function cardEdges(area: HTMLElement) {
  return [...area.querySelectorAll<HTMLElement>("[data-cue-key]")].map((card) => {
    const box = card.getBoundingClientRect();
    return { key: Number(card.dataset.cueKey), edges: { left: box.left, top: box.top, right: box.right, bottom: box.bottom } };
  });
}

function EmptyState({ workbench, state, conditions }: CardAreaProps) {
  const searching = state.search !== "";
  const pickBlocked = !workbench.inShell || conditions.editingBlocked;
  return (
    <div className="empty-state">
      <div className="empty-orbit">
        <span className="empty-icon">
          {iconAudioLines35}
        </span>
      </div>
      <h3>{searching ? "没有匹配的 Cue" : "添加音频素材"}</h3>
      <p>
        {searching ? "试试其他搜索关键词。" : "拖入音频或视频，视频音轨会提取成 WAV 并加入当前分组。"}
        <br />
        WAV · FLAC · MP3 · AAC / M4A · AIFF · OGG / Opus · WMA · APE
      </p>
      <button type="button" className="primary-btn" disabled={pickBlocked} onClick={() => void workbench.pickFiles()}>
        {iconUpload16}
        导入音频素材
      </button>
      {workbench.inShell && (
        <button
          type="button"
          className="text-btn"
          disabled={conditions.editingBlocked}
          onClick={() => void workbench.loadRouteTones()}
        >
          载入真实通路测试音
          {iconChevronRight13}
        </button>
      )}
    </div>
  );
}

interface CardListProps {
  workbench: Workbench;
  visible: Cue[];
  indexes: Map<number, number>;
  colours: Map<number, CueCardColors>;
  selected: Set<number>;
  playedKeys: ReadonlySet<number>;
  loadedKey: number | null;
  loadedState: CueCardStateName;
  editingBlocked: boolean;
  blocked: boolean;
  actions: CueCardActions;
}

/** The one playing card follows the engine's frame on its own, so a poll redraws nothing else. */
function PlayingCard(props: Omit<CueCardProps, "frame"> & { workbench: Workbench }) {
  const { workbench, ...card } = props;
  const frame = useSyncExternalStore(workbench.subscribe, () => workbench.getState().status?.audio?.frame);
  return <CueCard {...card} {...(frame !== undefined ? { frame } : {})} />;
}

// A long list appears in steps: the first cards at once (more than the window shows in the medium and
// small views at the default size), the rest in chunks between frames, so a restored show of 2000 cues
// is on screen without waiting for its last card.
const firstCards = 48;
const cardsPerStep = 240;

function useCardsShown(total: number): number {
  const [shown, setShown] = useState(firstCards);
  useEffect(() => {
    if (shown >= total) return undefined;
    const timer = setTimeout(() => setShown((current) => current + cardsPerStep), 0);
    return () => clearTimeout(timer);
  }, [shown, total]);
  return shown;
}

// Cards are drawn in fixed runs, so the playing card's frame updates walk one run, not the whole list.
const cardsPerRun = 50;

const CardRun = memo(function CardRun(props: CardListProps & { from: number; to: number }) {
  const { workbench, visible, from, to, indexes, colours, selected, playedKeys, loadedKey, loadedState, editingBlocked, blocked, actions } = props;
  return visible.slice(from, to).map((cue) => {
    const state: CueCardStateName = cue.key === loadedKey ? loadedState : playedKeys.has(cue.key) ? "played" : "ready";
    const card = {
      cue,
      index: indexes.get(cue.key)!,
      state,
      selected: selected.has(cue.key),
      surface: colours.get(cue.key)!,
      editingBlocked,
      blocked,
      actions,
    };
    return state === "playing" ? <PlayingCard key={cue.key} {...card} workbench={workbench} /> : <CueCard key={cue.key} {...card} />;
  });
});

const CardList = memo(function CardList(props: CardListProps) {
  const end = Math.min(useCardsShown(props.visible.length), props.visible.length);
  const runs = [];
  for (let from = 0; from < end; from += cardsPerRun) {
    runs.push(<CardRun key={from} {...props} from={from} to={Math.min(from + cardsPerRun, end)} />);
  }
  return runs;
});

/** The card area: the visible cues as cards, the marquee, dragging and the menus. */
export function CardArea(props: CardAreaProps) {
  const { workbench, state, conditions } = props;
  const areaRef = useRef<HTMLDivElement>(null);
  const palette = conditions.interfaceSettings.palette;

  const colours = useMemo(() => {
    const map = new Map<number, CueCardColors>();
    state.cues.forEach((cue, index) => map.set(cue.key, cueCardColors(cueColor(cue, index, palette))));
    return map;
  }, [state.cues, palette]);

  const indexes = useMemo(() => new Map(state.cues.map((cue, index) => [cue.key, index])), [state.cues]);
  const visible = useMemo(
    () => visibleCues(state.cues, state.groupFilter, state.search),
    [state.cues, state.groupFilter, state.search],
  );

  const actions = useMemo<CueCardActions>(
    () => ({
      select: (cue: Cue, event: MouseEvent, isDouble: boolean) => workbench.selectCue(cue, event, isDouble),
      context: (cue: Cue, event: MouseEvent) => {
        event.preventDefault();
        event.stopPropagation();
        workbench.openCueMenu(cue, event.clientX, event.clientY);
      },
      launch: (cue: Cue) => workbench.launch(cue),
      dragStart: (key: number) => workbench.dragStart(key),
      dragCancel: () => workbench.dragCancel(),
      drop: (_key: number, x: number, y: number) => workbench.dropOn(dropTargetAt(x, y)),
    }),
    [workbench],
  );

  const selected = useMemo(() => new Set(state.selection), [state.selection]);

  // A focused card out of sight (stepped to with the keys, a follow-on, a paste at the end) is scrolled into
  // view, so the cue GO plays is the one the operator sees marked. A card still partly in view is left where
  // it is: a click never moves the card under the pointer.
  const focusedKey = state.focusedKey;
  useEffect(() => {
    const area = areaRef.current;
    const card = focusedKey === null ? null : area?.querySelector(`[data-cue-key="${focusedKey}"]`);
    if (!area || !card) return;
    const shown = area.getBoundingClientRect();
    const at = card.getBoundingClientRect();
    if (at.bottom <= shown.top) area.scrollTop -= shown.top - at.top;
    else if (at.top >= shown.bottom) area.scrollTop += at.bottom - shown.bottom;
  }, [focusedKey]);

  function onPointerDown(event: PointerEvent<HTMLDivElement>) {
    if (event.button !== 0 || (event.target as Element).closest(controls)) return;
    if (!workbench.marqueeStart(event.clientX, event.clientY, event)) return;
    window.getSelection()?.removeAllRanges();
    event.currentTarget.setPointerCapture(event.pointerId);
  }

  function onPointerMove(event: PointerEvent<HTMLDivElement>) {
    if (!state.marquee || !areaRef.current) return;
    if (workbench.marqueeMove(event.clientX, event.clientY, cardEdges(areaRef.current))) event.preventDefault();
  }

  // Only the loaded cue's state reads the engine; the others depend on the played marks alone.
  const audio = conditions.audioStatus;
  const loaded = conditions.loadedCue;
  const loadedState = loaded ? cueCardState(loaded, audio, state.playedKeys.has(loaded.key)) : "ready";
  return (
    <div
      ref={areaRef}
      className={`cue-content ${state.cardView}`}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={() => workbench.marqueeEnd()}
      onPointerCancel={() => workbench.marqueeCancel()}
      onContextMenu={(event) => {
        event.preventDefault();
        workbench.openAreaMenu(event.clientX, event.clientY);
      }}
    >
      {visible.length === 0 ? (
        <EmptyState {...props} />
      ) : (
        <CardList
          workbench={workbench}
          visible={visible}
          indexes={indexes}
          colours={colours}
          selected={selected}
          playedKeys={state.playedKeys}
          loadedKey={loaded?.key ?? null}
          loadedState={loadedState}
          editingBlocked={conditions.editingBlocked}
          blocked={conditions.engineUnavailable}
          actions={actions}
        />
      )}
    </div>
  );
}
