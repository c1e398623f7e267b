import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { ImportedAudio } from "../../src/native/records";
import { copySettings, defaultSettings, type Settings } from "../../src/native/Settings";
import { validateShowDocument } from "../../src/show/validateShowDocument";
import { deferred, memoryStorage, type Deferred, type Handler } from "../support/fakeShell";
import { asset, cue } from "../support/showFixtures";
import { freshWorkbench, showRig } from "../support/workbenchRig";

// The show and its name as they stand when a show flow that waited on the native side ends.

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const main = "lumetra.show.v1";
const fileKey = "lumetra.show.v1.file";
const settle = () => vi.advanceTimersByTimeAsync(0);
const wait = (ms: number) => vi.advanceTimersByTimeAsync(ms);

const storedCues = [1, 2, 3].map((key) => cue(key, { asset: asset({ id: 0, path: `/media/${key}.wav` }) }));

/** The shell's settings file: save_view and apply_settings change it as the native side does. */
function settingsFile(initial: Settings) {
  let current = copySettings(initial);
  return {
    save_view: (args: Record<string, unknown>) => {
      current = { ...current, ui: { ...current.ui, cardSize: args.size as Settings["ui"]["cardSize"] } };
      return copySettings(current);
    },
    apply_settings: (args: Record<string, unknown>) => {
      current = copySettings(args.settings as Settings);
      return copySettings(current);
    },
  };
}

async function booted(extra: Record<string, Handler> = {}, stored: Record<string, string> = {}) {
  const settings = copySettings(defaultSettings);
  const rig = showRig(storedCues, settings, { ...settingsFile(settings), ...extra }, "春季演出");
  for (const [key, value] of Object.entries(stored)) rig.storage.values.set(key, value);
  const workbench = await freshWorkbench(rig.shell, rig.storage);
  workbench.start();
  await settle();
  rig.shell.clear();
  return { ...rig, workbench };
}

describe("the settings page entered while an opened show imports its sources", () => {
  const openedCues = [11, 12].map((key) => cue(key, { asset: asset({ id: 0, path: `/tour/${key}.wav` }) }));

  test.each([
    ["a file without a view", undefined],
    ["a file with a view", "large"],
  ])("applying a device change afterwards keeps the opened show's name (%s)", async (_, view) => {
    const imports: Deferred<ImportedAudio>[] = [];
    const fileText = JSON.stringify({ version: 1, name: "巡演", ...(view ? { view } : {}), groups: ["主节目 / MAIN"], cues: openedCues });
    const rig = await booted({
      "plugin:dialog|open": () => "/shows/巡演.lumetra",
      read_show: () => fileText,
      import_audio: (args) => {
        const stored = storedCues.find((item) => item.asset.path === args.path);
        if (stored) return { ...stored.asset };
        const reply = deferred<ImportedAudio>();
        imports.push(reply);
        return reply.promise;
      },
    });
    const { workbench } = rig;
    expect(workbench.getState().showName).toBe("春季演出");

    const opening = workbench.openShowFile();
    await settle();
    expect(workbench.getState().longOperation).toBe(true);
    // The top bar's settings button is enabled: the operator goes to the audio settings meanwhile.
    expect(workbench.conditions().restoring).toBe(false);
    workbench.openSettings("audio");
    expect(workbench.getState().page).toBe("settings");
    for (const [index, item] of openedCues.entries()) {
      await settle();
      imports[index]!.resolve({ ...item.asset });
    }
    await opening;
    await settle();
    expect(workbench.getState().showName).toBe("巡演");

    // A device choice, then apply once the open has ended.
    workbench.replaceDraft({ ...workbench.getState().draft, playback: { ...workbench.getState().draft.playback, fadeSeconds: 5 } });
    await workbench.applyDraft();
    await wait(400);

    const state = workbench.getState();
    expect(state.applied.playback.fadeSeconds).toBe(5);
    // The opened show is still called by its own name, on the screen and in the stored show.
    expect(state.showName).toBe("巡演");
    expect(validateShowDocument(rig.storage.values.get(main))?.name).toBe("巡演");
  });
});

describe("a settings draft taken before an open", () => {
  test("the update banner's way to the settings page, after an open, does not rename the opened show on apply", async () => {
    const opened = [21].map((key) => cue(key, { asset: asset({ id: 0, path: `/tour/${key}.wav` }) }));
    const fileText = JSON.stringify({ version: 1, name: "巡演", groups: ["主节目 / MAIN"], cues: opened });
    const rig = await booted({
      "plugin:dialog|open": () => "/shows/巡演.lumetra",
      read_show: () => fileText,
      import_audio: (args) => ({ ...(storedCues.find((item) => item.asset.path === args.path) ?? opened[0]!).asset }),
    });
    const { workbench } = rig;
    // An earlier visit of the settings page, left without applying.
    workbench.openSettings();
    workbench.leaveSettings();
    await workbench.openShowFile();
    expect(workbench.getState().showName).toBe("巡演");
    // "查看更新说明" on the update banner, then "保存并应用" on that page.
    workbench.showUpdateNotes();
    await workbench.applyDraft();
    await wait(400);
    expect(workbench.getState().showName).toBe("巡演");
    expect(validateShowDocument(rig.storage.values.get(main))?.name).toBe("巡演");
  });
});

describe("a settings draft taken at start-up", () => {
  test("the update banner's way to the settings page keeps the restored show's name on apply", async () => {
    const { workbench, storage } = await booted();
    expect(workbench.getState().showName).toBe("春季演出");
    expect(workbench.getState().applied.ui.projectName).not.toBe("春季演出");
    workbench.showUpdateNotes();
    await workbench.applyDraft();
    await wait(400);
    expect(workbench.getState().showName).toBe("春季演出");
    expect(validateShowDocument(storage.values.get(main))?.name).toBe("春季演出");
  });
});

describe("saving to the show's file while the write is slow", () => {
  test("an edit made meanwhile, already autosaved, is not put back out of the stored show", async () => {
    const write = deferred<null>();
    const rig = await booted({ write_show: () => write.promise }, { [fileKey]: "/shows/春.lumetra" });
    const { workbench, storage } = rig;
    expect(workbench.getState().showPath).toBe("/shows/春.lumetra");

    const saving = workbench.saveShowFile(false);
    await settle();
    expect(workbench.getState().saving).toBe(true);
    // Saving does not block editing: the operator moves the focused cue to another group.
    expect(workbench.updateSelectedCue({ group: "返场 / ENCORE" })).toBe(true);
    await wait(400);
    expect(validateShowDocument(storage.values.get(main))?.cues[0]?.group).toBe("返场 / ENCORE");

    write.resolve(null);
    await saving;
    await wait(1000);
    expect(workbench.getState().cues[0]?.group).toBe("返场 / ENCORE");
    // What a restart restores: the stored show.
    expect(validateShowDocument(storage.values.get(main))?.cues[0]?.group).toBe("返场 / ENCORE");
  });
});

describe("a show too large for two copies in the web view's storage", () => {
  const backupKey = "lumetra.show.v1.backup";
  const sized = (entries: Record<string, string>) => Object.entries(entries).reduce((sum, [key, value]) => sum + key.length + value.length, 0);

  /** `room`: what the storage holds beyond the entries, as a share of the stored show's size. */
  async function bootedWithQuota(settings: Settings, entries: (stored: string) => Record<string, string>, room: number) {
    const rig = showRig(storedCues, settings, { ...settingsFile(settings), write_show: () => null }, "春季演出");
    const stored = rig.storage.values.get(main)!;
    const initial = entries(stored);
    const storage = memoryStorage(initial, sized(initial) + Math.round(room * stored.length));
    const workbench = await freshWorkbench(rig.shell, storage);
    workbench.start();
    await settle();
    return { workbench, storage };
  }

  test("the first autosave of a run stores the edit although the backup copy does not fit", async () => {
    const { workbench, storage } = await bootedWithQuota(copySettings(defaultSettings), (stored) => ({ [main]: stored }), 0.5);
    expect(workbench.updateSelectedCue({ group: "返场 / ENCORE" })).toBe(true);
    await wait(400);
    expect(workbench.getState().errorText).toBe("");
    expect(validateShowDocument(storage.values.get(main))?.cues[0]?.group).toBe("返场 / ENCORE");
  });

  test("a save to the show's file stores its text in place of the backup and says it saved", async () => {
    const settings = copySettings(defaultSettings);
    settings.playback.autosave = false;
    const { workbench, storage } = await bootedWithQuota(
      settings,
      (stored) => ({ [main]: stored, [backupKey]: stored, [fileKey]: "/shows/春.lumetra" }),
      0.05,
    );
    await workbench.saveShowFile(false);
    expect(workbench.getState()).toMatchObject({ errorText: "" });
    expect(workbench.getState().noticeText).toMatch(/^工程已保存：\/shows\/春\.lumetra/);
    expect(storage.values.get(main)).toContain("\n  ");
    expect(storage.values.has(backupKey)).toBe(false);
  });
});

describe("the first change of a run", () => {
  test("a view switch or a new show name alone is stored, and the next start keeps it", async () => {
    for (const change of ["view", "name"] as const) {
      const { workbench, storage } = await booted();
      if (change === "view") {
        workbench.switchView("list");
      } else {
        const draft = workbench.getState().draft;
        workbench.replaceDraft({ ...draft, ui: { ...draft.ui, projectName: "新名字" } });
        await workbench.applyDraft();
      }
      await wait(400);
      const stored = validateShowDocument(storage.values.get(main));
      if (change === "view") expect(stored?.view, change).toBe("list");
      else expect(stored?.name, change).toBe("新名字");

      // The next start reads the settings file as the change left it, and the stored show.
      const applied = workbench.getState().applied;
      const next = showRig(storedCues, applied, {}, "春季演出");
      const again = await freshWorkbench(next.shell, storage);
      again.start();
      await settle();
      if (change === "view") expect(again.getState().cardView, change).toBe("list");
      else expect(again.getState().showName, change).toBe("新名字");
    }
  });
});
