"""Start-up of the program to an interactive workbench (target 1 s): from spawning it through
WebKitWebDriver to its first answered workspace_status poll, the best and the median of five starts,
split at the page's navigation start. Automation's own share (the driver spawning the program) is in
the first part."""

import os
import statistics
import sys
import tempfile
import time


def one_start(program, Driver, root, index):
    env = dict(os.environ)
    for name in ("XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
        path = os.path.join(root, f"{index}-{name.lower()}")
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    driver = Driver(env)
    try:
        started = time.time()
        session = driver.session(program)
        try:
            while not session.run("return document.readyState !== 'loading' && !!window.__LUMETRA__"):
                time.sleep(0.005)
            state, _ = session.invoke("workspace_status")
            answered = time.time()
            if state != "ok":
                raise RuntimeError("workspace_status was refused")
            navigation = session.run("return performance.timeOrigin") / 1000.0
            return answered - started, navigation - started
        finally:
            session.close()
    finally:
        driver.stop()


def main():
    program, module = sys.argv[1], sys.argv[2]
    sys.path.insert(0, module)
    from webdriver import Driver
    with tempfile.TemporaryDirectory(prefix="lumetra-startup-", ignore_cleanup_errors=True) as root:
        runs = [one_start(program, Driver, root, i) for i in range(5)]
    totals = sorted(total for total, _ in runs)
    before_page = statistics.median(before for _, before in runs)
    print(f"start-up to the first answered status poll: best {totals[0]:.3f} s, median {statistics.median(totals):.3f} s"
          f" (target 1 s); spawn to page navigation (automation and WebKit start) median {before_page:.3f} s")


if __name__ == "__main__":
    main()
