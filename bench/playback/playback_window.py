"""Plays a position-encoded clip at the defaults through the real window on the PulseAudio server that
PULSE_SERVER names (a null sink "out"), records the sink's monitor with parec at a 100 ms reader period and
counts lost, repeated and delayed frames.

    playback_window.py --program P --webdriver-module M [--seconds 60] [--runs 3]

Each run is a fresh start of the program. Prints one line a run and exits 1 when any run had a fault."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import position_clip

VOLUME = 0.75  # the settings' default playback volume


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise RuntimeError(f"timed out waiting for {what}")


def stream_latency():
    """What the server says of the program's stream: its buffer and the sink's latency."""
    listing = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True).stdout
    lines = [line.strip() for line in listing.splitlines() if "Latency" in line]
    clients = subprocess.run(["pactl", "list", "short", "clients"], capture_output=True, text=True).stdout
    lines.append("clients: " + ", ".join(line.split("\t")[2] for line in clients.splitlines() if line.count("\t") >= 2))
    return "; ".join(lines)


def cpu_seconds(pids):
    total = 0.0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except OSError:
            pass
    return total


def program_pids(env):
    """The program and its web processes: those whose environment carries this run's runtime folder."""
    from webdriver import environment_of
    return [int(entry) for entry in os.listdir("/proc")
            if entry.isdigit() and environment_of(entry).get("XDG_RUNTIME_DIR") == env["XDG_RUNTIME_DIR"]]


def one_run(program, seconds, root):
    from webdriver import Driver, program_environment, click_when_clickable, wait_until_program_gone
    env = program_environment(root)
    env.pop("LUMETRA_AUDIO_API", None)
    env.pop("JACK_DEFAULT_SERVER", None)
    clip = os.path.join(root, "position.wav")
    frames = seconds * position_clip.RATE
    position_clip.write_wav(clip, frames)
    env["LUMETRA_AUTOMATION_OPEN_FILE"] = clip
    raw = os.path.join(root, "monitor.raw")
    with open(raw, "wb") as out:
        recorder = subprocess.Popen(["parec", "-d", "out.monitor", "--raw", "--format=float32le", "--rate=48000",
                                     "--channels=2", "--latency-msec=100"], stdout=out, stderr=subprocess.DEVNULL)
    driver = Driver(env)
    session = driver.session(program)
    try:
        def audio():
            kind, value = session.invoke("workspace_status")
            return value["audio"] if kind == "ok" else None

        wait_for(lambda: session.run("return document.readyState === 'complete' && !!window.__LUMETRA__"), 20, "the page")
        wait_for(lambda: (audio() or {}).get("device"), 20, "the output open")
        click_when_clickable(session, ".import-btn", lambda c, timeout=60, what="": wait_for(c, timeout, what))
        wait_for(lambda: session.find(".cue-card .cue-select"), 60, "the imported card")
        click_when_clickable(session, ".cue-card .cue-select", lambda c, timeout=10, what="": wait_for(c, timeout, what))
        click_when_clickable(session, ".go-btn", lambda c, timeout=10, what="": wait_for(c, timeout, what))
        wait_for(lambda: (lambda a: a and a["playing"])(audio()), 10, "the cue playing")
        pids = program_pids(env)
        cpu_before, wall_before = cpu_seconds(pids), time.monotonic()
        time.sleep(min(1.0, seconds / 2))
        latency = stream_latency()
        wait_for(lambda: not audio()["playing"], seconds + 20, "the clip ending")
        cpu = (cpu_seconds(pids) - cpu_before) / (time.monotonic() - wall_before)
        time.sleep(0.6)  # the sink plays out what was queued
    finally:
        session.close()
        driver.stop()
        recorder.send_signal(signal.SIGTERM)
        recorder.wait(timeout=10)
        wait_until_program_gone(env)
    result = position_clip.analyse(position_clip.read_raw(raw), frames, VOLUME)
    return result, latency, cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--webdriver-module", required=True)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    sys.path.insert(0, options.webdriver_module)
    failed = 0
    for run in range(options.runs):
        root = tempfile.mkdtemp(prefix="lumetra-playback-")
        try:
            result, latency, cpu = one_run(os.path.abspath(options.program), options.seconds, root)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        faults = position_clip.faults(result)
        failed += faults > 0
        print(f"  run {run + 1}: {faults} faults: {position_clip.summary(result)}; program and page"
              f" {cpu * 100:.0f} % of a core; load {os.getloadavg()[0]:.1f}; server: {latency}", flush=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
