#!/usr/bin/env python3
"""JACK's shared registry of servers (/dev/shm/jack-shm-registry, at most 8 entries).

  list            every entry: pid, whether it runs, server name
  free PREFIX     for servers named PREFIX...: a dead server's entry is released by a clean run of a
                  server under its name (JACK reclaims an entry only for the same name), and the
                  semaphore files and sockets its clients left in /dev/shm are removed. Entries and
                  files of other names are never touched.
"""
import glob
import os
import signal
import struct
import subprocess
import sys
import time

REGISTRY = "/dev/shm/jack-shm-registry"
ENTRIES, FIRST, STRIDE, NAME = 8, 24, 264, 256


def entries():
    try:
        data = open(REGISTRY, "rb").read()
    except FileNotFoundError:
        return []
    found = []
    for index in range(ENTRIES):
        offset = FIRST + index * STRIDE
        if offset + 4 + NAME > len(data):
            break
        (pid,) = struct.unpack_from("<i", data, offset)
        raw = data[offset + 4 : offset + 4 + NAME].split(b"\0")[0].decode(errors="replace")
        if pid == 0:
            continue
        # Registered as "jack-<uid>:<server>:".
        name = raw.split(":")[1] if raw.count(":") >= 2 else raw
        found.append((pid, os.path.exists(f"/proc/{pid}"), name))
    return found


def release(name):
    env = dict(os.environ, JACK_NO_START_SERVER="1", JACK_DEFAULT_SERVER=name)
    server = subprocess.Popen(
        ["jackd", "-n", name, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    subprocess.run(["jack_wait", "-w", "-t", "10"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    server.send_signal(signal.SIGTERM)
    try:
        server.wait(10)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def free(prefix):
    freed = 0
    for pid, alive, name in entries():
        if name.startswith(prefix) and not alive:
            release(name)
            freed += 1
    running = {name for _, alive, name in entries() if alive}
    removed = 0
    for path in sorted(glob.glob("/dev/shm/jack_*")):
        base = os.path.basename(path)
        for head in (f"jack_sem.{os.getuid()}_", "jack_"):
            if base.startswith(head + prefix):
                server = base[len(head):].split("_")[0]
                if server not in running:
                    os.remove(path)
                    removed += 1
                break
    print(f"jack_registry: released {freed} stale server entries and {removed} files of {prefix}*")


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "list":
        for pid, alive, name in entries():
            print(pid, "running" if alive else "dead", name)
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "free" and sys.argv[2]:
        free(sys.argv[2])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
