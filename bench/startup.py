"""Start-up of the program to an interactive workbench, on the default audio host, against its peer: a bare
WebKitGTK view loading the same page files to its load event, started in the same round.

The figure is taken from the program's own clocks, not from the driver's round trips: it runs from the
moment the program is executed (a wrapper notes the wall clock and then replaces itself with the program)
to the moment the page received the first answer of its status poll, the poll that runs once the workbench
has taken the start-up over (the page marks it in its performance timeline). The split points are the page's navigation start and its load event: up to the
load event the program does what its peer does, so that part is also given as a ratio of its own; after it
come the page's first render, the start-up requests and the take-over. WebDriver's own start and session
set-up come before the program is executed and do not count; they are shown apart, as the time from
asking the driver for a session to the program's execution. The peer's figure runs from its execution to
the wall clock it prints at its view's load event; it also prints its navigation start, which splits its
figure the way the program's is split.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

MARK = "lumetra-first-status"


def wrapper(root, program, name="lumetra-stamped"):
    path = os.path.join(root, name)
    with open(path, "w") as script:
        script.write('#!/bin/bash\nprintf "%s\\n" "$EPOCHREALTIME" >"$LUMETRA_STARTUP_STAMP"\n'
                     f'exec "{program}" "$@"\n')
    os.chmod(path, 0o755)
    return path


def one_start(program, Driver, root, index):
    env = dict(os.environ)
    for name in ("XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
        path = os.path.join(root, f"{index}-{name.lower()}")
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    stamp = os.path.join(root, f"{index}-stamp")
    env["LUMETRA_STARTUP_STAMP"] = stamp
    driver = Driver(env)
    try:
        asked = time.time()
        session = driver.session(program)
        try:
            deadline = time.monotonic() + 30
            marks = []
            while not marks:
                if time.monotonic() > deadline:
                    raise RuntimeError("the page never received a status answer")
                time.sleep(0.02)
                try:
                    marks = session.run(f"return performance.getEntriesByName('{MARK}').map((e) => e.startTime)")
                except RuntimeError:
                    continue  # asked while the page was being replaced; ask again
            origin = session.run("return performance.timeOrigin")
            loaded = session.run("return performance.getEntriesByType('navigation')[0].loadEventStart")
            warning = session.run("const e = document.querySelector('.message.error'); return e ? e.textContent : ''")
        finally:
            session.close()
    finally:
        driver.stop()
    with open(stamp) as text:
        executed = float(text.read()) * 1000.0
    answered = origin + marks[0]
    return {"total": answered - executed, "native": origin - executed, "page": answered - origin,
            "loaded": origin + loaded - executed, "render": marks[0] - loaded,
            "driver": executed - asked * 1000.0, "warning": warning}


def peer_start(peer, root, index):
    env = dict(os.environ)
    for name in ("XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
        path = os.path.join(root, f"peer-{index}-{name.lower()}")
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    stamp = os.path.join(root, f"peer-{index}-stamp")
    env["LUMETRA_STARTUP_STAMP"] = stamp
    printed = subprocess.run([wrapper(root, peer, "peer-stamped")], env=env, capture_output=True, text=True, timeout=60, check=True)
    with open(stamp) as text:
        executed = float(text.read()) * 1000.0
    loaded, origin = printed.stdout.split()[:2]
    return int(loaded) / 1000.0 - executed, float(origin) - executed


def main():
    program, module, peer = sys.argv[1], sys.argv[2], sys.argv[3]
    starts = int(os.environ.get("LUMETRA_STARTUP_RUNS", "7"))
    sys.path.insert(0, module)
    from webdriver import Driver
    with tempfile.TemporaryDirectory(prefix="lumetra-startup-", ignore_cleanup_errors=True) as root:
        stamped = wrapper(root, os.path.abspath(program))
        runs = []
        for i in range(starts):
            run = one_start(stamped, Driver, root, i)
            run["peer"], run["peer_native"] = peer_start(os.path.abspath(peer), root, i)
            runs.append(run)
    for run in runs:
        print(f"  {run['total']:7.1f} ms = {run['native']:6.1f} program execution to page navigation"
              f" + {run['page']:6.1f} navigation to first status answer (page load event at {run['loaded']:6.1f},"
              f" then {run['render']:6.1f} to the answer); driver before execution {run['driver']:.1f} ms"
              + f"; bare view to its load event {run['peer']:6.1f} ms (navigation at {run['peer_native']:6.1f})"
              + (f"; error line: {run['warning']}" if run["warning"] else ""))
    median = statistics.median
    totals = [run["total"] for run in runs]
    ratios = [run["total"] / run["peer"] for run in runs]
    load_ratios = [run["loaded"] / run["peer"] for run in runs]
    print(f"start-up to the first answered status poll: min {min(ratios):.2f}, median {median(ratios):.2f} x a bare WebKitGTK view"
          f" loading the same page to its load event in the same round (target <= 1.2 x); program min {min(totals) / 1000:.3f} s,"
          f" median {median(totals) / 1000:.3f} s; peer median {median(r['peer'] for r in runs) / 1000:.3f} s;"
          f" medians: to navigation {median(r['native'] for r in runs):.0f} ms (bare view {median(r['peer_native'] for r in runs):.0f} ms),"
          f" then {median(r['page'] for r in runs):.0f} ms;"
          f" to the page's own load event: min {min(load_ratios):.2f}, median {median(load_ratios):.2f} x the bare view,"
          f" then {median(r['render'] for r in runs):.0f} ms of first render and start-up requests;"
          f" {len(runs)} rounds; load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
