"""CPU of the page's own process (the WebKit web process) in the real window on the default audio host:
idle with the output open, then while a cue plays.

The program runs at its defaults under the virtual display, driven through WebKitWebDriver. Its web
process is found among the children of the program that runs with this bench's private folders, and its
CPU is the rise of its user and system time over each round, as a share of one core.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = int(os.environ.get("LUMETRA_PAGE_PROCESS_ROUNDS", "5"))
ROUND_SECONDS = 3.0
CLIP_SECONDS = 120
TICKS = os.sysconf("SC_CLK_TCK")
TARGETS = {"idle": 5.0, "playing": 15.0}


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def share_of_core(pid):
    before, started = cpu_seconds(pid), time.monotonic()
    time.sleep(ROUND_SECONDS)
    return 100.0 * (cpu_seconds(pid) - before) / (time.monotonic() - started)


def make_clip(path):
    # Programme whose level moves, as music's does: with a steady tone the page's process drew about half as
    # much while playing, which no show would show.
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"anoisesrc=color=pink:amplitude=0.3:sample_rate=48000:duration={CLIP_SECONDS}",
                    "-ac", "2", "-c:a", "pcm_s16le", path], check=True)


class Run:
    def __init__(self, program, module, root):
        sys.path.insert(0, module)
        from webdriver import Driver, program_environment
        clip = os.path.join(root, "clip.wav")
        make_clip(clip)
        self.env = program_environment(root, LUMETRA_AUTOMATION_OPEN_FILE=clip)
        self.env.pop("LUMETRA_AUDIO_API", None)
        self.env.pop("JACK_DEFAULT_SERVER", None)
        # The display's services ask WebKit to paint on the CPU; the program makes that choice itself, as for a user.
        self.env.pop("WEBKIT_SKIA_ENABLE_CPU_RENDERING", None)
        self.root = root
        self.driver = Driver(self.env)
        self.session = self.driver.session(program)

    def wait_for(self, condition, what, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                value = condition()
            except RuntimeError:
                value = None  # asked while the page was being replaced
            if value:
                return value
            time.sleep(0.05)
        raise RuntimeError(f"timed out waiting for {what}")

    def run(self, script):
        return self.session.run(script)

    def click(self, css):
        self.wait_for(lambda: self.run(f"const e = document.querySelector('{css}'); return !!e && !e.disabled;"), css)
        self.session.click(self.session.find(css))

    def playing(self):
        kind, status = self.session.invoke("workspace_status")
        return kind == "ok" and status["audio"] is not None and status["audio"]["playing"]

    def close(self):
        self.session.close()
        self.driver.stop()


def measure(program, module):
    with tempfile.TemporaryDirectory(prefix="lumetra-page-process-", ignore_cleanup_errors=True) as root:
        run = Run(program, module, root)
        try:
            run.wait_for(lambda: run.run("return performance.getEntriesByName('lumetra-first-status').length > 0"), "the first status")
            from webdriver import web_process
            pid = run.wait_for(lambda: web_process(run.driver.process.pid, root), "the web process")
            run.wait_for(lambda: run.run("const s = document.querySelector('.status-dot'); return !!s && s.classList.contains('connected');"),
                         "the output open")
            time.sleep(1.0)
            idle = [share_of_core(pid) for _ in range(ROUNDS)]
            run.click(".import-btn")
            run.wait_for(lambda: run.session.find(".cue-card .cue-select"), "the imported card")
            run.click(".cue-card .cue-select")
            run.click(".go-btn")
            run.wait_for(run.playing, "the cue playing")
            time.sleep(0.5)
            playing = [share_of_core(pid) for _ in range(ROUNDS)]
            if not run.playing():
                raise RuntimeError("the cue stopped before the rounds ended")
        finally:
            run.close()
    return {"idle": idle, "playing": playing}


def main():
    program, module = os.path.abspath(sys.argv[1]), sys.argv[2]
    figures = measure(program, module)
    load = os.getloadavg()
    for name, rounds in figures.items():
        print(f"page process, {name}: min {min(rounds):.1f} %, median {statistics.median(rounds):.1f} % of a core"
              f" over {len(rounds)} rounds of {ROUND_SECONDS:.0f} s (target <= {TARGETS[name]:.0f} %);"
              f" rounds {', '.join(f'{r:.1f}' for r in rounds)}; load average {load[0]:.1f}")


if __name__ == "__main__":
    main()
