#!/usr/bin/python3
"""Compares a converted Standard MIDI File with its source as a player hears it.

    player_compare.py SOURCE RESULT [--max-examples N]

Prints one line per difference, "category: text", and exits 1 when there is any. Where
smf_compare models the converter's repairs, this module models the synthesiser: every track
plays at once, events in time order, and a note of a port, channel and key sounds from its
note-on until its key is released or struck again on that port and channel (a port event, FF 21,
puts the messages after it in its track on its port; each port has 16 channels of its own). Within one instant the releases end the note that
sounds from before, whatever their place among the instant's events.

Categories:
  cut        a note ends earlier than the source's (beyond the time tolerance)
  held       a note ends later than the source's
  lost-note  a note of the source does not sound in the result
  extra-note a note sounds in the result that the source does not play
  timing     a note, a channel message or a name is further than half a result tick (in
             seconds) from its source time
  order      a channel's state (program, controller, bend, pressure) is not the source's after
             some instant: a value lost, or two values of nearby times in the other order
  tempo      a tempo value (microseconds per quarter note) of the source is not in the result
  names      a name event (sequence or track name) of the source is missing at its time
  meter      a time signature's four bytes are not the source's at its time
  prefix     a MIDI channel prefix of the source is missing

Allowed, as no listener hears them or the 192-tick grid imposes them:
  * times move by up to half a result tick (192 per quarter note; 384 a second for a time-code
    source) at the tempo in effect, plus a microsecond;
  * a note no later event of its key ends (a hanging note) may end anywhere in the result;
  * notes of no length, doubled note-ons (one instant, one channel and key) and note-offs that
    end nothing are not heard and not compared; a note shorter than a result tick may begin
    and end on one tick;
  * a channel value held for less than one result tick may vanish;
  * the converter's own names, its 120 BPM and 4/4 (24 clocks, 8 thirty-seconds) at the start
    where the source has none there, and its channel prefixes where the source has none.
"""

from __future__ import annotations

import argparse
import bisect
import collections
import dataclasses
import sys
from typing import Optional

import smf_read
from smf_read import Song, SmfError

RESULT_TICKS_PER_QUARTER = 192
EPSILON = 1e-6
CATEGORIES = ("cut", "held", "lost-note", "extra-note", "timing", "order", "tempo", "names", "meter", "prefix")


def half_tick(song: Song, tick) -> float:
    """Half a result tick in seconds at a source tick, plus a microsecond."""
    return song.seconds_per_quarter(tick) / RESULT_TICKS_PER_QUARTER / 2 + EPSILON


def one_tick(song: Song, tick) -> float:
    return 2 * half_tick(song, tick)


def fmt(seconds: float) -> str:
    return f"{seconds:.4f} s"


@dataclasses.dataclass
class Note:
    channel: int
    key: int
    onset: float
    release: Optional[float]    # None: nothing ends it
    tick: int                   # source tick of the onset (for tolerances)
    release_tick: Optional[int] = None


def play_notes(song: Song):
    """{(channel, key): [Note]} as a synthesiser plays the song, in onset order."""
    by_key = collections.defaultdict(list)
    for e in song.all_events():
        if e.kind in ("note_on", "note_off"):
            by_key[(e.channel, e.key)].append(e)
    notes = {}
    for (ch, key), events in by_key.items():
        out = []
        sounding = None            # the onset event of the note that sounds
        i = 0
        while i < len(events):
            j = i
            while j < len(events) and events[j].tick == events[i].tick:
                j += 1
            group = events[i:j]
            i = j
            tick, seconds = group[0].tick, group[0].seconds
            offs = [k for k, e in enumerate(group) if e.kind == "note_off"]
            ons = [k for k, e in enumerate(group) if e.kind == "note_on"]
            # A note that sounds from before ends here, by a release or a new strike. The order
            # of one instant is not to be trusted (tracks meet there in any order): its
            # releases all belong to the note from before, and its strike sounds on.
            if sounding is not None:
                out.append(Note(ch, key, sounding.seconds, seconds, sounding.tick, tick))
                sounding = None
                offs = []
            if ons:
                # Doubled strikes sound as one note; with nothing sounding before, a release
                # behind the last strike of the instant ends it at once.
                if offs and offs[-1] > ons[-1]:
                    continue
                sounding = group[ons[-1]]
        if sounding is not None:
            out.append(Note(ch, key, sounding.seconds, None, sounding.tick))
        notes[(ch, key)] = [n for n in out if n.release is None or n.release - n.onset > EPSILON]
    return notes


class Report(smf_read.Report):
    def more_line(self, category: str, more: int) -> str:
        return f"{category}: ... {self.counts[category]} in all"


def compare_notes(source: Song, result: Song, report: Report):
    src, res = play_notes(source), play_notes(result)
    for key in sorted(set(src) | set(res)):
        a, b = src.get(key, []), res.get(key, [])
        ch, k = key
        j = 0
        used = [False] * len(b)
        for n in a:
            near = one_tick(source, n.tick) * 1.5 + 0.002
            # Result notes are in onset order: the first unused one near this onset.
            while j < len(b) and b[j].onset < n.onset - near:
                if not used[j]:
                    report.add("extra-note", f"{part_name(ch)} key {k} at {fmt(b[j].onset)}")
                    used[j] = True
                j += 1
            if j >= len(b) or b[j].onset > n.onset + near:
                # A note shorter than a result tick may begin and end on one tick of the grid.
                if n.release is None or n.release - n.onset >= one_tick(source, n.tick):
                    report.add("lost-note", f"{part_name(ch)} key {k} at {fmt(n.onset)}")
                continue
            m = b[j]
            used[j] = True
            j += 1
            strict = half_tick(source, n.tick)
            if abs(m.onset - n.onset) > strict:
                report.add("timing", f"note {part_name(ch)} key {k} starts at {fmt(m.onset)}, "
                                     f"source {fmt(n.onset)}")
            if n.release is None:
                continue            # a hanging note may end anywhere
            rstrict = half_tick(source, n.release_tick)
            got = m.release
            if got is None or got > n.release + max(rstrict, near):
                report.add("held", f"note {part_name(ch)} key {k} at {fmt(n.onset)} lasts "
                                   f"{'for ever' if got is None else fmt(got - m.onset)}, source {fmt(n.release - n.onset)}")
            elif got < n.release - max(rstrict, near):
                report.add("cut", f"note {part_name(ch)} key {k} at {fmt(n.onset)} lasts {fmt(got - m.onset)}, "
                                  f"source {fmt(n.release - n.onset)}")
            elif abs(got - n.release) > rstrict:
                report.add("timing", f"note {part_name(ch)} key {k} at {fmt(n.onset)} ends at {fmt(got)}, "
                                     f"source {fmt(n.release)}")
        for jj in range(j, len(b)):
            if not used[jj]:
                report.add("extra-note", f"{part_name(ch)} key {k} at {fmt(b[jj].onset)}")


def part_name(part: int) -> str:
    """A part (port * 16 + channel) as a reader names it."""
    channel = f"channel {part % 16 + 1}"
    return channel if part < 16 else f"port {part // 16} {channel}"


def channel_states(song: Song):
    """{(channel, kind, number): [(seconds, tick, value)]}, one entry per instant, changes only."""
    out = collections.defaultdict(list)
    for e in song.all_events():
        if e.kind != "channel":
            continue
        hi = e.status & 0xF0
        if hi == 0xB0:
            key, value = (e.channel, 0xB0, e.data[0]), e.data[1]
        elif hi == 0xA0:
            key, value = (e.channel, 0xA0, e.data[0]), e.data[1]
        elif hi == 0xE0:
            key, value = (e.channel, 0xE0, 0), e.data[0] | (e.data[1] << 7)
        else:
            key, value = (e.channel, hi, 0), e.data[0]
        seq = out[key]
        if seq and seq[-1][0] == e.seconds:
            seq[-1] = (e.seconds, seq[-1][1], value)   # the last one of an instant holds
        else:
            seq.append((e.seconds, e.tick, value))
    return out


def compare_channel_states(source: Song, result: Song, report: Report):
    names = {0xB0: "controller", 0xA0: "key pressure", 0xE0: "pitch bend", 0xC0: "program",
             0xD0: "channel pressure"}
    src, res = channel_states(source), channel_states(result)
    for key in sorted(set(src) | set(res)):
        a, b = src.get(key, []), res.get(key, [])
        ch, kind, number = key
        what = names.get(kind, "message") + (f" {number}" if kind in (0xB0, 0xA0) else "")
        # Values held for less than a result tick may vanish (or stay); repeats of the value
        # held do not change the state.
        keep = []   # (seconds, tick, value, may vanish)
        for i, (s, t, v) in enumerate(a):
            if keep and keep[-1][2] == v:
                continue
            brief = i + 1 < len(a) and a[i + 1][0] - s < one_tick(source, t) - EPSILON
            keep.append((s, t, v, brief))
        got = []
        for s, t, v in b:
            if got and got[-1][2] == v:
                continue
            got.append((s, t, v))
        i = j = 0
        held = None     # the value in force in the result after the last match
        while i < len(keep) and j < len(got):
            s, t, v, brief = keep[i]
            rs, _, rv = got[j]
            near = one_tick(source, t) * 1.5 + 0.002
            if v == held:
                i += 1      # the value held comes back once a brief one between went
            elif rv == v and abs(rs - s) <= near:
                held = v
                if abs(rs - s) > half_tick(source, t):
                    report.add("timing", f"{part_name(ch)} {what} {v} at {fmt(rs)}, source {fmt(s)}")
                i += 1
                j += 1
            elif brief:
                i += 1
            elif rs < s - near:
                report.add("order", f"{part_name(ch)} {what} {rv} at {fmt(rs)} is not the source's")
                j += 1
            else:
                report.add("order", f"{part_name(ch)} {what} {v} from {fmt(s)} not in force in the result")
                i += 1
        for s, _, v, brief in keep[i:]:
            if not brief and v != held:
                report.add("order", f"{part_name(ch)} {what} {v} from {fmt(s)} not in force in the result")
        for rs, _, rv in got[j:]:
            report.add("order", f"{part_name(ch)} {what} {rv} at {fmt(rs)} is not the source's")


def metas(song: Song, type_byte: int):
    return [e for e in song.all_events() if e.kind == "meta" and e.status == type_byte]


def find_at(source: Song, e, candidates, same) -> Optional[object]:
    tol = half_tick(source, e.tick)
    for c in candidates:
        if same(c) and abs(c.seconds - e.seconds) <= tol:
            return c
    return None


def compare_tempo(source: Song, result: Song, report: Report):
    if source.time_code:
        return
    res = result.tempo_map
    for tick, seconds, micros in source.tempo_map:
        i = bisect.bisect_left([s for _, s, _ in res], seconds - half_tick(source, tick))
        hit = any(abs(res[k][1] - seconds) <= half_tick(source, tick) and res[k][2] == micros
                  for k in range(i, min(i + 3, len(res))))
        if not hit:
            near = [u for _, s, u in res if abs(s - seconds) <= one_tick(source, tick) * 2]
            report.add("tempo", f"tempo {micros} us per quarter at {fmt(seconds)} written as "
                                f"{near[0] if near else 'nothing'}")


def compare_names(source: Song, result: Song, report: Report):
    res = metas(result, 0x03)
    for e in metas(source, 0x03):
        if not e.data:
            continue
        if find_at(source, e, res, lambda c: c.data == e.data) is not None:
            continue
        moved = next((c for c in res if c.data == e.data), None)
        if moved is not None:
            report.add("timing", f"name {e.data!r} at {fmt(moved.seconds)}, source {fmt(e.seconds)}")
        else:
            report.add("names", f"name {e.data!r} of track {e.track} at {fmt(e.seconds)} lost")


def compare_meter(source: Song, result: Song, report: Report):
    src, res = metas(source, 0x58), metas(result, 0x58)
    for e in src:
        if find_at(source, e, res, lambda c: c.data == e.data) is None:
            report.add("meter", f"time signature {e.data.hex(' ')} at {fmt(e.seconds)} not kept")
    own = bytes([4, 2, 24, 8])
    for c in res:
        if any(e.data == c.data and abs(e.seconds - c.seconds) <= half_tick(source, e.tick) for e in src):
            continue
        if c.tick == 0 and c.data == own and not any(e.tick == 0 for e in src):
            continue
        report.add("meter", f"time signature {c.data.hex(' ')} at {fmt(c.seconds)} not in the source")


def compare_prefixes(source: Song, result: Song, report: Report):
    res = metas(result, 0x20)
    for e in metas(source, 0x20):
        if find_at(source, e, res, lambda c: c.data == e.data) is None:
            report.add("prefix", f"channel prefix {e.data.hex(' ')} of track {e.track} at {fmt(e.seconds)} lost")


def compare(source: Song, result: Song, report: Report):
    compare_notes(source, result, report)
    compare_channel_states(source, result, report)
    compare_tempo(source, result, report)
    compare_names(source, result, report)
    compare_meter(source, result, report)
    compare_prefixes(source, result, report)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("source")
    ap.add_argument("result")
    ap.add_argument("--max-examples", type=int, default=5)
    args = ap.parse_args(argv)
    try:
        source = smf_read.read_smf(args.source)
        result = smf_read.read_smf(args.result)
    except (SmfError, OSError) as err:
        print(f"unreadable: {err}")
        return 2
    report = Report(args.max_examples)
    compare(source, result, report)
    for line in report.render():
        print(line)
    return 1 if report.counts else 0


if __name__ == "__main__":
    sys.exit(main())
