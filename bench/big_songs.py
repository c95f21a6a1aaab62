#!/usr/bin/env python3
"""Writes the large songs that the engine's whole-process timings use.

usage: big_songs.py dense FORMAT TICKS STEP OUT   the dense 16-channel song of bench_read_write
                                                  (STEP 24 there; 416,000 ticks make 2.5 MB,
                                                  1,000,000 ticks at step 14 about 10 MB)
       big_songs.py many FORMAT EVENTS OUT        EVENTS notes-on and -offs over 16 channels,
                                                  four bytes each (10,000,000 make 40 MB);
                                                  format 1 holds one track per channel
"""
import struct
import sys


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def chunk(body):
    return b"MTrk" + struct.pack(">I", len(body)) + body


def header(fmt, tracks, division):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, tracks, division)


def emit(events):
    """events: (tick, bytes) in time order -> track body with End of Track."""
    out = bytearray()
    last = 0
    for tick, data in events:
        out += vlq(tick - last)
        out += data
        last = tick
    out += b"\x00\xff\x2f\x00"
    return bytes(out)


def meta(kind, data):
    return bytes([0xFF, kind]) + vlq(len(data)) + data


def dense_channel(ch, length, step):
    half = step // 2
    evs = [(0, bytes([0xC0 | ch, ch * 7]))]
    t, n = ch, 0
    while t + half < length:
        key = 36 + (n * 5 + ch) % 60
        evs.append((t, bytes([0x90 | ch, key, 40 + n % 80])))
        evs.append((t + half, bytes([0x80 | ch, key, 64])))
        if n % 4 == 0:
            evs.append((t + half // 2, bytes([0xB0 | ch, 11, n % 128])))
        t += step
        n += 1
    evs.sort(key=lambda e: e[0])  # stable: equal ticks keep their order
    return evs


def dense(fmt, length, step):
    conductor = [(0, meta(0x03, b"Dense song")), (0, meta(0x51, (500000).to_bytes(3, "big"))),
                 (0, meta(0x58, bytes([4, 2, 24, 8])))]
    if fmt == 0:
        allev = []
        for ch in range(16):
            allev += dense_channel(ch, length, step)
        allev.sort(key=lambda e: e[0])
        return header(0, 1, 192) + chunk(emit(conductor + allev))
    out = header(1, 17, 192) + chunk(emit(conductor))
    for ch in range(16):
        evs = [(0, meta(0x03, ("Part %d" % (ch + 1)).encode()))] + dense_channel(ch, length, step)
        out += chunk(emit(evs))
    return out


def many_channel_body(ch, per_track, merged_delta):
    # A note on each tick, its note off on the next: status, key, velocity behind a one-byte delta.
    out = bytearray()
    on = bytes([0x90 | ch])
    off = bytes([0x80 | ch])
    for i in range(per_track // 2):
        key = bytes([36 + (i + ch) % 60])
        out += merged_delta + on + key + b"\x64"
        out += b"\x01" + off + key + b"\x40"
    return out


def many(fmt, events):
    per_track = events // 16
    if fmt == 1:
        out = header(1, 16, 960)
        for ch in range(16):
            body = many_channel_body(ch, per_track, b"\x01") + b"\x00\xff\x2f\x00"
            out += chunk(bytes(body))
        return out
    # Format 0: the sixteen channels interleaved, each tick's events together.
    body = bytearray()
    for i in range(per_track // 2):
        for half in (0, 1):
            for ch in range(16):
                key = 36 + (i + ch) % 60
                delta = 1 if ch == 0 else 0
                body += bytes([delta, (0x80 if half else 0x90) | ch, key, 0x40 if half else 0x64])
    body += b"\x00\xff\x2f\x00"
    return header(0, 1, 960) + chunk(bytes(body))


def main():
    kind = sys.argv[1]
    if kind == "dense":
        data = dense(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
        path = sys.argv[5]
    elif kind == "many":
        data = many(int(sys.argv[2]), int(sys.argv[3]))
        path = sys.argv[4]
    else:
        sys.exit(__doc__)
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
