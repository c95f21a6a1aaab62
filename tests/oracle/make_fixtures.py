#!/usr/bin/python3
"""Writes small MIDI files, one folder per group, each showing one case of lossless conversion.

    make_fixtures.py OUT_DIR            the groups of the default run
    make_fixtures.py --nested N OUT     one file of N nested notes of one key (for timing)
    make_fixtures.py --controls N OUT   one file of N control changes (for timing)

The files are built byte by byte, so that broken framing (a chunk of length 0, a missing End of
Track, a tempo of length 4) is written as it is found in the wild. A group's manifest.json names
the files that the converter must refuse and what its message must say.
"""

from __future__ import annotations

import argparse
import json
import os
import struct


def vlq(n: int) -> bytes:
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


class Track:
    """Events as (absolute tick, bytes); written with deltas, End of Track added unless told."""

    def __init__(self):
        self.events = []

    def add(self, tick: int, data: bytes):
        self.events.append((tick, bytes(data)))
        return self

    def meta(self, tick, type_byte, data: bytes):
        return self.add(tick, bytes([0xFF, type_byte]) + vlq(len(data)) + data)

    def name(self, tick, text: bytes):
        return self.meta(tick, 0x03, text)

    def tempo(self, tick, micros, length=3):
        return self.meta(tick, 0x51, micros.to_bytes(3, "big") + bytes(length - 3))

    def time_signature(self, tick, nn, dd):
        return self.meta(tick, 0x58, bytes([nn, dd, 24, 8]))

    def note(self, tick, length, key=60, channel=0, velocity=100):
        self.add(tick, bytes([0x90 | channel, key, velocity]))
        return self.add(tick + length, bytes([0x80 | channel, key, 64]))

    def body(self, end_of_track=True, end_tick=None) -> bytes:
        out = bytearray()
        last = 0
        for tick, data in sorted(self.events, key=lambda e: e[0]):
            out += vlq(tick - last) + data
            last = tick
        if end_of_track:
            end = last if end_tick is None else max(end_tick, last)
            out += vlq(end - last) + b"\xFF\x2F\x00"
        return bytes(out)


def smf(fmt: int, division: int, chunks) -> bytes:
    """chunks: Track objects or raw chunk bodies (bytes)."""
    bodies = [c.body() if isinstance(c, Track) else c for c in chunks]
    out = b"MThd" + struct.pack(">IHHH", 6, fmt, len(bodies), division & 0xFFFF)
    for b in bodies:
        out += b"MTrk" + struct.pack(">I", len(b)) + b
    return out


def time_code(fps: int, ticks_per_frame: int) -> int:
    return ((256 - fps) << 8) | ticks_per_frame


def conductor(name=b"Fixture", micros=500000):
    return Track().name(0, name).tempo(0, micros).time_signature(0, 4, 2)


def melody(n=8, step=96, channel=0, name=None, start=0, key=60):
    t = Track()
    if name is not None:
        t.name(0, name)
    for i in range(n):
        t.note(start + i * step, step // 2, key + (i % 12), channel)
    return t


# ---- Groups ---------------------------------------------------------------------------------------

def group_timecode():
    files = {}
    for fps, tpf in ((24, 40), (25, 40), (25, 4), (29, 80), (30, 4), (30, 100)):
        per_second = {29: 30000 / 1001}.get(fps, fps) * tpf
        t = Track().name(0, f"SMPTE {fps}".encode())
        # Notes a quarter of a second apart, and a tempo event that must not change the clock.
        for i in range(8):
            tick = round(i * per_second / 4)
            t.note(tick, max(1, round(per_second / 8)), 60 + i)
        t.tempo(round(per_second), 250000)
        files[f"timecode_{fps}_{tpf}.mid"] = smf(0, time_code(fps, tpf), [t])
    # The same as format 1, with the conductor in chunk 0.
    files["timecode_25_40_format1.mid"] = smf(1, time_code(25, 40), [Track().name(0, b"Song"), melody(8, 250)])
    return files, {}


def group_refusals():
    files = {
        "timecode_27fps.mid": smf(0, time_code(27, 40), [melody()]),
        "format2.mid": smf(2, 96, [melody(), melody(channel=1)]),
    }
    manifest = {
        "timecode_27fps.mid": {"refuse": r"(?i)frame|time.?code|SMPTE"},
        "format2.mid": {"refuse": r"(?i)format 2"},
    }
    return files, manifest


def group_tracks():
    files = {}
    files["tracks_100.mid"] = smf(1, 96, [conductor()] + [
        melody(4, 96, channel=i % 16, name=f"Track {i + 1}".encode(), key=30 + i % 60) for i in range(100)])
    # A chunk of length 0 between two tracks with notes.
    a, b = melody(2, 96, 0, b"Before").body(), melody(2, 96, 1, b"After").body()
    files["zero_length_chunk.mid"] = smf(1, 96, [conductor().body(), a, b"", b])
    # A chunk whose length ends it without an End of Track event, then more tracks.
    files["missing_end_of_track.mid"] = smf(1, 96, [conductor().body(), melody(2, 96, 0, b"Open").body(False),
                                                    melody(2, 96, 1, b"Next").body(), melody(2, 96, 2, b"Last").body()])
    # Tempo of length 4, time signature of length 5 and channel prefix of length 2.
    odd = Track().name(0, b"Odd lengths").tempo(0, 600000, length=4).meta(0, 0x58, bytes([3, 2, 24, 8, 0]))
    odd.tempo(384, 400000, length=4)
    files["tempo_length_4.mid"] = smf(1, 96, [odd, melody(8, 96, 0, b"Notes").meta(0, 0x20, b"\x00\x00")])
    return files, {}


def group_texts():
    files = {}
    t = Track().name(0, b"Texts").meta(0, 0x01, b"a\x80b").meta(96, 0x05, b"\x80la").meta(192, 0x01, b"\x80")
    files["text_0x80.mid"] = smf(0, 96, [t.note(0, 96).note(192, 96, 62)])
    long_text = ("A text longer than two hundred characters, " * 8).encode()
    files["text_300.mid"] = smf(0, 96, [Track().name(0, b"Long").meta(0, 0x01, long_text[:300]).note(0, 96)])
    names = [conductor(b"A sequence name that is longer than thirty-one characters"),
             melody(4, 96, 0, b"Upright Bass"), melody(4, 96, 1, b"Bass"), melody(4, 96, 2, b"Str\x00ings"),
             melody(4, 96, 3, b"Acoustic Grand Piano with a very long name, longer than ten")]
    files["long_names.mid"] = smf(1, 96, names)
    # A karaoke file: lyrics and texts in chunk 0 of format 1.
    words = conductor(b"Karaoke").meta(0, 0x01, b"@KMIDI KARAOKE FILE").meta(0, 0x01, b"@TSong")
    for i, syl in enumerate((b"\\Hel", b"lo ", b"/world", b"\x80s")):
        words.meta(96 * i, 0x05, syl)
    files["karaoke_chunk0.mid"] = smf(1, 96, [words, melody(4, 96, 0, b"Tune")])
    return files, {}


def group_meta():
    files = {}
    kinds = [(0x02, b"(c) 2024 Fixture"), (0x06, b"Verse 1"), (0x07, b"door slam"), (0x59, b"\xfd\x01"),
             (0x7F, b"\x00\x00\x41\x01\x02"), (0x60, b"\x01\x02\x03"), (0x04, b"Kazoo"), (0x08, b"Program"),
             (0x09, b"Device"), (0x21, b"\x01")]
    c = conductor(b"Meta kinds")
    for i, (type_byte, data) in enumerate(kinds):
        c.meta(48 * i, type_byte, data)
    c.meta(0, 0x54, bytes([0x60, 0, 3, 0, 0]))
    t = melody(8, 96, 0, b"Notes")
    for i, (type_byte, data) in enumerate(kinds):
        t.meta(96 * i + 12, type_byte, data + b" t")
    files["meta_kinds_format1.mid"] = smf(1, 96, [c, t])
    f0 = melody(8, 96, 0, b"Meta kinds").meta(0, 0x54, bytes([0x60, 0, 3, 0, 0]))
    for i, (type_byte, data) in enumerate(kinds):
        f0.meta(24 * i, type_byte, data)
    files["meta_kinds_format0.mid"] = smf(0, 96, [f0])
    # SMPTE offset in a later chunk of format 1 goes to the conductor track.
    files["smpte_offset_chunk1.mid"] = smf(1, 96, [conductor(), melody(4).meta(0, 0x54, bytes([1, 2, 3, 4, 5]))])
    return files, {}


def group_tempo():
    files = {}
    # Tempo and time signature in chunk 1 of format 1 only.
    t = melody(16, 96, 0, b"Notes").tempo(0, 400000).time_signature(0, 3, 2).tempo(768, 750000)
    files["tempo_in_chunk1.mid"] = smf(1, 96, [Track().name(0, b"No tempo here"), t])
    # Tempo in two chunks.
    files["tempo_two_chunks.mid"] = smf(1, 96, [conductor().tempo(384, 300000),
                                               melody(16, 96).tempo(1152, 1000000), melody(16, 96, 1)])
    # The first tempo at bar 3: 120 BPM before it.
    late = Track().name(0, b"Late tempo").tempo(768, 1000000).time_signature(1536, 3, 2)
    files["first_tempo_late.mid"] = smf(1, 96, [late, melody(32, 48)])
    files["first_tempo_late_format0.mid"] = smf(0, 96, [melody(32, 48, 0, b"Late").tempo(768, 1000000)])
    return files, {}


def group_length():
    files = {}
    t = melody(4, 96, 0, b"Far end")
    files["far_end_of_track.mid"] = smf(1, 96, [conductor().body(end_tick=96 * 40), t.body(end_tick=96 * 20)])
    files["far_end_of_track_format0.mid"] = smf(0, 96, [melody(4, 96, 0, b"Far").body(end_tick=96 * 32)])
    # The last note-on has no note-off and no later note of its channel.
    hang = melody(4, 96, 0, b"Hanging").add(4 * 96, bytes([0x90, 72, 100]))
    files["final_hanging_note.mid"] = smf(0, 96, [hang])
    # A hanging note in a chord: the next note-on of its channel at the same instant does not end it.
    chord = Track().name(0, b"Chord").add(0, b"\x90\x3c\x64").note(0, 96, 64).note(0, 96, 67).note(384, 96, 72)
    files["hanging_chord_note.mid"] = smf(0, 96, [chord])
    return files, {}


def group_heard():
    """What a player hears: re-strikes, releases across tracks, one instant's order, time in
    seconds, names and the conductor's own bytes; and files other readers take."""
    files = {}
    # A harp: each key struck again before the one note-off that ends both.
    harp = Track().name(0, b"Harp")
    for i, key in enumerate((52, 56, 59, 52, 56, 59, 64)):
        harp.add(i * 48, bytes([0x90, key, 90]))
    for key in (52, 56, 59, 64):
        harp.add(7 * 48 + 192, bytes([0x80, key, 64]))
    files["restrike.mid"] = smf(1, 96, [conductor(), harp])
    # Key 60 struck in one track and released in another of the same channel.
    files["release_other_track.mid"] = smf(1, 96, [conductor(), Track().name(0, b"On").add(0, b"\x90\x3c\x64")
                                                   .add(384, b"\x90\x40\x64").add(480, b"\x80\x40\x40"),
                                                   Track().name(0, b"Off").add(48, b"\x80\x3c\x40")])
    # A melody doubled in two tracks, the copies released at different times.
    files["doubled_notes.mid"] = smf(1, 96, [conductor(), Track().name(0, b"Lead").note(0, 48, 67).note(96, 48, 69),
                                             Track().name(0, b"Double").note(0, 90, 67).note(96, 80, 69)])
    # Program changes and bends one source tick apart in two tracks: the later stays in force.
    files["one_tick_apart.mid"] = smf(1, 480, [conductor(), Track().name(0, b"Two").add(101, b"\xC0\x05")
                                               .add(201, b"\xE0\x00\x50").note(300, 240, 60),
                                               Track().name(0, b"Three").add(100, b"\xC0\x07")
                                               .add(200, b"\xE0\x00\x30")])
    # Hundreds of tempo changes at a division of 480 (a rubato piano piece).
    rubato = Track().name(0, b"Rubato")
    for i in range(400):
        rubato.tempo(i * 120, 400000 + (i * 7919) % 300001)
    files["rubato_480.mid"] = smf(1, 480, [rubato, melody(200, 240, 0, b"Piano")])
    # One note track of a game chart, named as the game looks for it; and a name after tick 0.
    files["part_guitar.mid"] = smf(1, 480, [Track().name(0, b"Chart").tempo(0, 500000),
                                            melody(16, 240, 0, b"PART GUITAR")])
    files["late_name.mid"] = smf(1, 96, [conductor(), melody(8, 96, 0, b"Early").name(384, b"Second half")])
    # Time signatures with their own clocks and thirty-seconds, and channel prefixes.
    odd = Track().name(0, b"Odd meters").tempo(0, 500000).meta(0, 0x58, bytes([7, 3, 36, 8]))
    odd.meta(336, 0x58, bytes([5, 2, 12, 16]))
    files["odd_time_signatures.mid"] = smf(1, 96, [odd, melody(16, 48, 0, b"Tune")])
    files["channel_prefixes.mid"] = smf(1, 96, [conductor(), melody(4, 96, 2, b"Three").meta(0, 0x20, b"\x02")
                                                .meta(96, 0x20, b"\x02").meta(96, 0x04, b"Flute"),
                                                melody(4, 96, 5, b"Six").meta(0, 0x20, b"\x05")])
    # What other readers take: an unknown chunk between tracks, an F7 escape, a system
    # exclusive cut by its chunk's end, a header promising two tracks with one present.
    first, second = conductor().body(), melody(4).body()
    files["unknown_chunk.mid"] = (b"MThd" + struct.pack(">IHHH", 6, 1, 2, 96)
                                  + b"MTrk" + struct.pack(">I", len(first)) + first
                                  + b"XFIH" + struct.pack(">I", 4) + b"abcd"
                                  + b"MTrk" + struct.pack(">I", len(second)) + second)
    files["f7_escape.mid"] = smf(0, 96, [melody(4, 96, 0, b"Esc").add(100, b"\xF7\x03\xF3\x01\x02")])
    cut = melody(4, 96, 0, b"Cut").body(False) + b"\x00\xF0\x05\x43\x10\x4C"
    files["sysex_cut_by_chunk_end.mid"] = smf(0, 96, [cut])
    one = melody(4, 96, 0, b"Alone").body()
    files["promises_two_tracks.mid"] = (b"MThd" + struct.pack(">IHHH", 6, 1, 2, 96) + b"MTrk"
                                        + struct.pack(">I", len(one)) + one)
    return files, {}


def group_ports():
    """Two ports with the same channels and different programs: every message keeps its port
    and channel, in format 0 and 1 results and after the split of a format 0 file."""
    files = {}

    def part(port, program, name):
        t = Track().name(0, name).meta(0, 0x21, bytes([port]))
        t.add(0, bytes([0xC0, program])).add(0, bytes([0xB0, 7, 90 + port])).add(0, bytes([0xE0, 0, 0x40]))
        for i in range(6):
            t.note(i * 96, 48, 60 + i, 0)
            t.note(i * 96, 24, 36 if i % 2 == 0 else 38, 9)
        # A note held over the other port's release of the same channel and key.
        t.note(700 + 48 * port, 200 - 96 * port, 72, 0)
        return t

    piano, violin = part(0, 0, b"Piano"), part(1, 40, b"Violin")
    files["two_ports_format1.mid"] = smf(1, 96, [conductor(b"Two ports").body(), piano.body(), violin.body()])

    def one_track(name_port_zero):
        # Each part's events behind its port event, in time order: a port event wherever the
        # next event is on the other port.
        merged = [(tick, 0, data) for tick, data in piano.events if data[:2] != b"\xFF\x03"]
        merged += [(tick, 1, data) for tick, data in violin.events if data[:2] != b"\xFF\x03"]
        merged.sort(key=lambda e: (e[0], e[1]))
        t = Track().name(0, b"Two ports").tempo(0, 500000)
        port = 0
        for tick, p, data in merged:
            if data[:2] == b"\xFF\x21":
                continue
            if p != port or (name_port_zero and tick == 0 and p == 0 and port == 0 and not t.events[2:]):
                t.meta(tick, 0x21, bytes([p]))
                port = p
            t.add(tick, data)
        return t

    files["two_ports_format0.mid"] = smf(0, 96, [one_track(True).body()])
    files["two_ports_format0_port0_unnamed.mid"] = smf(0, 96, [one_track(False).body()])
    return files, {}


GROUPS = {
    "timecode": group_timecode,
    "refusals": group_refusals,
    "tracks": group_tracks,
    "texts": group_texts,
    "heard": group_heard,
    "meta": group_meta,
    "tempo": group_tempo,
    "length": group_length,
    "ports": group_ports,
}


def nested_notes(n: int) -> bytes:
    """n note-ons of one key, then their n note-offs."""
    t = bytearray(b"\x00\x90\x3c\x64" + b"\x01\x90\x3c\x64" * (n - 1))
    t += b"\x01\x80\x3c\x40" + b"\x00\x80\x3c\x40" * (n - 1) + b"\x00\xFF\x2F\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(t)) + bytes(t)


def control_changes(n: int) -> bytes:
    """n volume changes, sixteen to a tick, in running status (three bytes each)."""
    body = bytearray(b"\x00\xB0\x07\x00")
    body += b"".join(bytes([1 if i % 16 == 0 else 0, 0x07, i & 0x7F]) for i in range(1, n))
    body += b"\x00\xFF\x2F\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(body)) + bytes(body)


def write(folder, files, manifest):
    os.makedirs(folder, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    path = os.path.join(folder, "manifest.json")
    if manifest:
        with open(path, "w", encoding="utf-8") as f:
            json.dump(manifest, f, indent=1)
    elif os.path.exists(path):
        os.remove(path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--nested", type=int, help="write nested_notes.mid with this many notes")
    ap.add_argument("--controls", type=int, help="write control_changes.mid with this many events")
    args = ap.parse_args()
    if args.nested or args.controls:
        os.makedirs(args.out, exist_ok=True)
        if args.nested:
            with open(os.path.join(args.out, "nested_notes.mid"), "wb") as f:
                f.write(nested_notes(args.nested))
        if args.controls:
            with open(os.path.join(args.out, "control_changes.mid"), "wb") as f:
                f.write(control_changes(args.controls))
        return
    for name, make in GROUPS.items():
        files, manifest = make()
        write(os.path.join(args.out, name), files, manifest)


if __name__ == "__main__":
    main()
