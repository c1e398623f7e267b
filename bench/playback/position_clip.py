"""A position-encoded clip and the analysis of its recording.

Every frame carries its own index: left = (low 16 bits + 1) / 2^17, right = (high bits + 1) / 2^17. Both are
exact in 32-bit float, and stay exact after one multiply by a gain of few significant bits (the playback
volume 0.75), so a recorded frame names the clip frame it came from. Exact silence is what a sink plays
while a client is late."""

import struct

RATE = 48000
STEP = 1.0 / (1 << 17)


def encode(index):
    return ((index & 0xFFFF) + 1) * STEP, ((index >> 16) + 1) * STEP


def write_wav(path, frames):
    """32-bit float stereo WAV (format 3) at 48 kHz."""
    data = bytearray(frames * 8)
    for index in range(frames):
        struct.pack_into("<ff", data, index * 8, *encode(index))
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 3, 2, RATE,
                         RATE * 8, 8, 32, b"data", len(data))
    with open(path, "wb") as wav:
        wav.write(header)
        wav.write(data)


def decode(left, right, gain):
    """The clip index of a recorded frame, or None when it is not one of the clip's frames at `gain`."""
    low, high = left / (gain * STEP), right / (gain * STEP)
    if low != int(low) or high != int(high) or not 1 <= low <= 65536 or high < 1:
        return None
    return (int(high) - 1) << 16 | (int(low) - 1)


def read_raw(path):
    """Interleaved 32-bit float stereo frames as (left, right) pairs."""
    with open(path, "rb") as raw:
        data = raw.read()
    count = len(data) // 8
    flat = struct.unpack(f"<{count * 2}f", data[:count * 8])
    return list(zip(flat[0::2], flat[1::2]))


def analyse(frames, clip_frames, gain, edge=0):
    """Faults in a recording of the clip. A stretch is one event: `lost` clip frames skipped, `repeated`
    frames played again, `delayed` silences inside the clip (the queue ran dry), `foreign` frames that are
    neither silence nor the clip. `edge` frames at either end of the clip may differ (fades) and are not
    judged."""
    result = {"lost": [0, 0], "repeated": [0, 0], "delayed": [0, 0], "foreign": [0, 0], "heard": 0, "at": []}

    def event(kind, count):
        result[kind][0] += 1
        result[kind][1] += count
        result["at"].append(f"{kind} {count} after frame {previous}")

    previous = None
    silence = foreign = 0
    for left, right in frames:
        if left == 0.0 and right == 0.0:
            silence += 1
            continue
        index = decode(left, right, gain)
        if index is None or index >= clip_frames:
            foreign += 1
            continue
        if previous is None:
            if index > edge:
                event("lost", index)
        else:
            if silence and previous < clip_frames - 1:
                event("delayed", silence)
            if foreign and edge < previous < clip_frames - edge:
                event("foreign", foreign)
            if index > previous + 1:
                event("lost", index - previous - 1)
            elif index <= previous:
                event("repeated", previous - index + 1)
        result["heard"] += 1
        previous = index
        silence = foreign = 0
    if previous is None:
        event("lost", clip_frames)
    elif previous < clip_frames - 1 - edge:
        event("lost", clip_frames - 1 - previous)
    return result


def faults(result):
    return sum(result[kind][0] for kind in ("lost", "repeated", "delayed", "foreign"))


def summary(result):
    return ", ".join(f"{kind} {result[kind][0]} ({result[kind][1]} frames)"
                     for kind in ("lost", "repeated", "delayed", "foreign")) + f"; {result['heard']} frames heard" + \
        ("; " + ", ".join(result["at"][:6]) if result["at"] else "")
