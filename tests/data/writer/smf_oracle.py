#!/usr/bin/env python3
"""Independent check of a written Standard MIDI File against the file it was converted from.

usage: smf_oracle.py SOURCE RESULT

RESULT must have the writer's fixed layout (division 192, no running status, exact chunk
lengths, End of Track last, format 0 exactly when it holds one track, conductor track first in
format 1) and carry the same channel messages, system exclusive messages, texts, tempi and time
signatures as SOURCE, at the same times. Exit status 0 when it does; otherwise the first
difference is printed and the status is 1.
"""
import collections
import sys


class Bad(Exception):
    pass


def vlq(data, pos, end):
    value = 0
    for _ in range(4):
        if pos >= end:
            raise Bad("variable-length number runs past its chunk")
        b = data[pos]
        pos += 1
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            return value, pos
    raise Bad("variable-length number longer than four bytes")


def parse(data, strict):
    """Returns (format, division, tracks); a track is a list of (tick, event) with events
    ('ch', status, d1, d2), ('meta', type, bytes) or ('sysex', bytes)."""
    start = data.find(b"MThd")
    if start < 0 or (strict and start != 0):
        raise Bad("no MThd header at the start")
    hlen = int.from_bytes(data[start + 4:start + 8], "big")
    if strict and hlen != 6:
        raise Bad("header length %d" % hlen)
    fmt = int.from_bytes(data[start + 8:start + 10], "big")
    ntrks = int.from_bytes(data[start + 10:start + 12], "big")
    division = int.from_bytes(data[start + 12:start + 14], "big")
    pos = start + 8 + hlen
    tracks = []
    for n in range(ntrks):
        if data[pos:pos + 4] != b"MTrk":
            raise Bad("chunk %d is not MTrk" % n)
        length = int.from_bytes(data[pos + 4:pos + 8], "big")
        pos += 8
        end = pos + length
        if end > len(data):
            raise Bad("chunk %d runs past the end of the file" % n)
        events, running, tick, ended = [], 0, 0, False
        while pos < end:
            delta, pos = vlq(data, pos, end)
            tick += delta
            b = data[pos]
            if b < 0x80:
                if strict:
                    raise Bad("running status in chunk %d at tick %d" % (n, tick))
                if not running:
                    raise Bad("data byte without status")
                status = running
            else:
                status = b
                pos += 1
            if status == 0xFF:
                mtype = data[pos]
                mlen, pos = vlq(data, pos + 1, end)
                body = data[pos:pos + mlen]
                pos += mlen
                if mtype == 0x2F:
                    ended = True
                    break
                events.append((tick, ("meta", mtype, bytes(body))))
            elif status == 0xF0:
                slen, pos = vlq(data, pos, end)
                events.append((tick, ("sysex", bytes(data[pos:pos + slen]))))
                pos += slen
            elif 0x80 <= status <= 0xEF:
                running = status
                size = 1 if 0xC0 <= status <= 0xDF else 2
                d = data[pos:pos + size]
                pos += size
                events.append((tick, ("ch", status, d[0], d[1] if size == 2 else None)))
            else:
                raise Bad("status %02X in chunk %d" % (status, n))
        if strict and (not ended or pos != end):
            raise Bad("chunk %d: End of Track is not its last event (or its length is wrong)" % n)
        pos = end
        tracks.append(events)
    if strict and pos != len(data):
        raise Bad("%d bytes after the last chunk" % (len(data) - pos))
    return fmt, division, tracks


def check_layout(fmt, division, tracks):
    if division != 192:
        raise Bad("division %d" % division)
    if (fmt == 0) != (len(tracks) == 1) or fmt not in (0, 1):
        raise Bad("format %d with %d tracks" % (fmt, len(tracks)))
    for i, events in enumerate(tracks):
        if fmt == 1 and i == 0:
            for tick, e in events:
                if e[0] != "meta":
                    raise Bad("conductor track holds %r" % (e,))
        if fmt == 1 and i > 0:
            if any(e[0] == "meta" and e[1] in (0x51, 0x58, 0x54) for _, e in events):
                raise Bad("tempo, meter or SMPTE offset outside the conductor track")
            if not any(e[0] == "meta" and e[1] == 0x03 for _, e in events):
                raise Bad("track %d has no name" % i)
        if i == 0:
            first = events[0] if events else None
            if not first or first[0] != 0 or first[1][:2] != ("meta", 0x03):
                raise Bad("chunk 0 does not start with its name")


def source_time(tick, division):
    return tick * 192 // division


def content(fmt, division, tracks, is_source):
    """Channel messages per channel, sysex and meta events as multisets; tempo and meter maps.

    Tempo and meter come from every chunk (the last of one tick counts); the result holds 120
    BPM and 4/4 at the start where the source has none there. Meta events are compared by
    type, bytes and time, apart from names (the writer names every track) and the events that
    only frame a chunk (End of Track, channel prefix)."""
    chan, sysex, texts = collections.Counter(), collections.Counter(), collections.Counter()
    tempo, meter = {}, {}
    for i, events in enumerate(tracks):
        for tick, e in events:
            t = source_time(tick, division) if is_source else tick
            if e[0] == "ch":
                status, d1, d2 = e[1], e[2], e[3]
                if status & 0xF0 == 0x90 and d2 == 0:
                    status, d2 = 0x80 | (status & 0x0F), None  # a note-off either way
                elif status & 0xF0 == 0x80:
                    d2 = None
                chan[(t, status, d1, d2)] += 1
            elif e[0] == "sysex":
                sysex[(t, e[1])] += 1
            elif e[1] == 0x51:
                tempo[t] = int.from_bytes(e[2][:3], "big")
            elif e[1] == 0x58:
                meter[t] = (min(max(e[2][0], 1), 32), min(e[2][1], 5))
            elif e[1] not in (0x03, 0x20, 0x2F):
                texts[(t, e[1], e[2])] += 1
    tempo.setdefault(0, 500000)
    meter.setdefault(0, (4, 2))
    return chan, sysex, texts, tempo, meter


def main(source_path, result_path):
    with open(source_path, "rb") as f:
        source = parse(f.read(), strict=False)
    with open(result_path, "rb") as f:
        result = parse(f.read(), strict=True)
    check_layout(*result)
    want = content(*source, is_source=True)
    got = content(*result, is_source=False)
    names = ("channel messages", "system exclusive", "texts")
    for name, w, g in zip(names, want, got):
        if w != g:
            missing, extra = list((w - g).elements())[:5], list((g - w).elements())[:5]
            raise Bad("%s differ: missing %r, extra %r" % (name, missing, extra))
    wtempo, gtempo = want[3], got[3]
    if sorted(wtempo) != sorted(gtempo):
        raise Bad("tempo times differ: %r vs %r" % (sorted(wtempo), sorted(gtempo)))
    for t in wtempo:
        if abs(wtempo[t] - gtempo[t]) > wtempo[t] * 1e-3:
            raise Bad("tempo at %d: %d vs %d" % (t, wtempo[t], gtempo[t]))
    if want[4] != got[4]:
        raise Bad("time signatures differ: %r vs %r" % (want[4], got[4]))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    try:
        main(sys.argv[1], sys.argv[2])
    except (Bad, IndexError) as e:
        print("%s: %s" % (sys.argv[2], e))
        sys.exit(1)
