"""Import through the running program: `import_audio` called from the page of the real program (timed in the
page, so the driver's round trips do not count), each format against `ffmpeg -i FILE -f f32le` writing its
samples into a file in the program's own audio cache folder in the same round; target at most 1.2. The
program holds every source it imported, as it does for a user, and FFmpeg keeps its files alike. Then the
same WAV imported again and again, against its first imports: no growth with the number of sources held.

LUMETRA_BENCH_ROUNDS sets the rounds (default 5), LUMETRA_BENCH_FORMATS a comma list of the rows to measure
(WAV16, AIFF, WAV24, MP3, OGG, reimport; default all of them).
"""

import contextlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = ("aevalsrc=0.4*sin(2*PI*440*t)+0.05*random(0)|0.4*sin(2*PI*550*t)+0.05*random(1):s=48000:d=600")
FORMATS = [("WAV16", "music.wav", "pcm_s16le"), ("AIFF", "music.aiff", "pcm_s16be"),
           ("WAV24", "music-24.wav", "pcm_s24le"), ("MP3", "music.mp3", "libmp3lame -b:a 192k"),
           ("OGG", "music.ogg", "libvorbis")]
TARGET = 1.2
REIMPORTS = 8
# Imports before the measured ones: on this machine a writer's first two kept files take memory that was
# given back just before, and from the third on new memory, which the host must back page by page.
WARMUP = 3


def make_file(path, codec):
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", SOURCE, "-c:a", *codec.split(),
                    path], check=True)


def peer_seconds(path, out):
    """FFmpeg's decode of the file into `out`, which it leaves there."""
    began = time.monotonic()
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "f32le", "-y", out], check=True)
    return time.monotonic() - began


def import_seconds(session, path):
    # A new last-write time makes the program decode the file again instead of answering from its memo.
    now = time.time_ns()
    os.utime(path, ns=(now, now))
    kind, value = tuple(session.run_async(
        "const done = arguments[arguments.length - 1];"
        "const began = performance.now();"
        "window.__LUMETRA__.invoke('import_audio', {path: arguments[0]}).then("
        "  (record) => done(['ok', {seconds: (performance.now() - began) / 1000, decoder: record.decoder}]),"
        "  (error) => done(['error', String(error)]));", path))
    if kind != "ok":
        raise RuntimeError(f"import_audio {path}: {value}")
    if value["decoder"] != "native":
        raise RuntimeError(f"import_audio {path}: decoded on the {value['decoder']} path")
    return value["seconds"]


def wait_for(condition, what, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if condition():
                return
        except RuntimeError:
            pass  # asked while the page was being replaced
        time.sleep(0.05)
    raise RuntimeError(f"timed out waiting for {what}")


@contextlib.contextmanager
def program_session(program, folder):
    """The program started through the driver in private folders below `folder`, its page ready, and its
    audio cache folder; stopped again on leaving. A run of its own folders never waits for the last one's
    run lock, which a program that still releases its sources may hold a while."""
    from webdriver import Driver, program_environment, wait_until_program_gone
    env = program_environment(folder)
    cache = os.path.join(env["XDG_CACHE_HOME"], "com.lumetra.player", "decoded-audio")
    os.makedirs(cache, exist_ok=True)
    driver = Driver(env)
    try:
        session = driver.session(program)
        try:
            wait_for(lambda: session.run("return document.readyState === 'complete' && !!window.__LUMETRA__"),
                     "the page")
            yield session, cache
        finally:
            session.close()
    finally:
        driver.stop()
        wait_until_program_gone(env)


def growth(seconds):
    return statistics.median(seconds[-3:]) / statistics.median(seconds[:2])


# Each format has a program run of its own, so the sources it holds are those of its rounds. FFmpeg's files
# stay as long as the program's sources, since new memory costs more than memory given back just before
# (far more on a virtual machine, where the host must back every new page). Which of the two a round
# gets depends on what ran before; the two writers of one round mostly get the same, so the figure is the
# median of the rounds' own ratios.
def wanted(label):
    listed = os.environ.get("LUMETRA_BENCH_FORMATS", "")
    return not listed or label in listed.split(",")


def formats(program, root, rounds):
    for label, name, codec in FORMATS:
        if not wanted(label):
            continue
        path = os.path.join(root, name)
        make_file(path, codec)
        ours, theirs = [], []
        with program_session(program, os.path.join(root, label)) as (session, cache):
            for i in range(rounds):  # interleaved, so a change in the machine's load falls on both alike
                theirs.append(peer_seconds(path, os.path.join(cache, f"ffmpeg-{i}.f32")))
                ours.append(import_seconds(session, path))
            for i in range(rounds):
                os.remove(os.path.join(cache, f"ffmpeg-{i}.f32"))
        ratio = statistics.median(a / b for a, b in zip(ours, theirs))
        print(f"{label:6} import_audio min {min(ours):.3f} median {statistics.median(ours):.3f} s;"
              f" ffmpeg to a cache file min {min(theirs):.3f} median {statistics.median(theirs):.3f} s;"
              f" ratio {ratio:.2f} (median of the rounds; min/min {min(ours) / min(theirs):.2f}), target <= {TARGET:.2f}"
              f" {'met' if ratio <= TARGET else 'MISSED'}")
        print(f"  rounds: import {' '.join(f'{s:.3f}' for s in ours)} s; ffmpeg {' '.join(f'{s:.3f}' for s in theirs)} s",
              flush=True)
        if name != "music.wav":
            os.remove(path)


def reimports(program, root):
    path = os.path.join(root, "music.wav")
    if not os.path.exists(path):
        make_file(path, FORMATS[0][2])
    ours, theirs = [], []
    with program_session(program, os.path.join(root, "reimport")) as (session, cache):
        for i in range(WARMUP + REIMPORTS):
            theirs.append(peer_seconds(path, os.path.join(cache, f"ffmpeg-{i}.f32")))
            ours.append(import_seconds(session, path))
        for i in range(WARMUP + REIMPORTS):
            os.remove(os.path.join(cache, f"ffmpeg-{i}.f32"))
    ours, theirs = ours[WARMUP:], theirs[WARMUP:]
    # The machine's own drift falls on FFmpeg's kept files as well: the import's growth of its own is that
    # of its time against FFmpeg's.
    own = growth([a / b for a, b in zip(ours, theirs)])
    print(f"re-import of music.wav with every source held, from the {WARMUP + 1}th:"
          f" {' '.join(f'{s:.3f}' for s in ours)} s;"
          f" ffmpeg keeping each file: {' '.join(f'{s:.3f}' for s in theirs)} s")
    print(f"  the last three against the first two (medians): import {growth(ours):.2f}, ffmpeg {growth(theirs):.2f};"
          f" import against ffmpeg {own:.2f}, target <= {TARGET:.2f} (no growth) {'met' if own <= TARGET else 'MISSED'}",
          flush=True)


def main():
    program, module = sys.argv[1], sys.argv[2]
    rounds = max(1, int(os.environ.get("LUMETRA_BENCH_ROUNDS", "5")))
    sys.path.insert(0, module)
    root = tempfile.mkdtemp(prefix="lumetra-bench-import-program-")
    try:
        formats(program, root, rounds)
        if wanted("reimport"):
            reimports(program, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"{rounds} rounds, load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
