#!/usr/bin/env python3
"""Writes the two hostile songs that the conversion timings use.

usage: hostile_songs.py FOLDER

nested.mid    format 0: 128,000 note-ons of one key on one channel, then their 128,000 note-offs
              (every note nests in the one before it)
controls.mid  format 0: 6,000,000 control changes in running status, one tick apart (18 MB)
"""
import os
import sys

from big_songs import chunk, header, vlq


def smf(division, body):
    return header(0, 1, division) + chunk(body + b"\x00\xff\x2f\x00")


def nested(count=128000):
    ons = b"".join(b"\x01\x90\x3c\x64" for _ in range(count))
    offs = b"".join(b"\x01\x80\x3c\x40" for _ in range(count))
    return smf(96, ons + offs)


def controls(count=6000000):
    # One status byte, then delta 1 and two data bytes per event.
    events = bytearray(b"\x00\xb0\x07\x00")
    for i in range(count - 1):
        events += bytes((1, 7, i % 128))
    return smf(9600, bytes(events))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(folder, exist_ok=True)
    for name, make in (("nested.mid", nested), ("controls.mid", controls)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(make())


if __name__ == "__main__":
    main()
