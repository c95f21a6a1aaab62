#!/usr/bin/python3
"""Compares a converted Standard MIDI File with its source, as a listener and an editor would.

    smf_compare.py SOURCE RESULT --requested 0|1 [--max-examples N]

Prints one line per difference, "category: text", and exits 1 when there is any, 0 when the
result holds the source, 2 when the source or the result cannot be read.

What is compared, in seconds (see smf_read for the clock):
  notes      every note as a synthesiser plays it (player_compare): its onset and release
  events     every other channel message (controllers, programs, pitch bends, pressures)
  tempo      the tempo map; meter: the time signatures (numerator and denominator)
  meta:TYPE  every other meta event with its type byte, its bytes and its time, in its place
             (format 1 results: the source's chunk 0, and tempo, meter and SMPTE offset from
             any chunk, belong in the conductor track; other chunks' events in the tracks)
  sysex      every system exclusive message (continuation packets joined) and its time
  placement  format 1 results: an event in the conductor track that belongs in a track, or the
             other way round; channel messages in the conductor track
  names      the sequence name and each track's name, as the source spells them
  names-merge  format 0 results: the names of the merged tracks, kept as name events
  tracks     format 1 results: every named or non-empty source track is a track of its own
  length     the song length: the latest End of Track over all chunks
  format     the result's format for the requested one
  result     the result itself is malformed (a chunk that runs out, a stray byte)

Allowed differences, each modelled on the source before the comparison:
  * Times are rescaled to 192 ticks per quarter note (384 ticks a second for a time-code
    source, which becomes 120 BPM). An event may be off by one such tick at the tempo in effect,
    plus, for every earlier tempo change moved by up to a tick, that tick times the change of
    the tempo, plus the drift of the tempo held in hundredths of a beat per minute: the written
    tempo is 6,000,000,000 / v rounded, with v = 6,000,000,000 / u rounded, for u microseconds
    per quarter note.
  * Notes are compared as a synthesiser plays them (player_compare: a note sounds until its
    key is released or struck again, in whatever track); the repair of each source track
    (note-offs close the latest open note of their channel and key; a note-on that none
    closes ends a bar later, or at the next note-on of its channel) gives only the latest
    release the song may reach.
  * Of two program changes, pitch bends, channel or key pressures of one status and first data
    byte at one instant (the later overrides) the earlier may be removed; of two meta events
    equal in type and bytes at one instant the earlier may be removed.
  * The converter writes its own tempo of 120 BPM and time signature 4/4 at the start where the
    source has none there, its time signatures with 24 clocks per click and 8 thirty-second notes
    per quarter, and a MIDI channel prefix for each single-channel track (prefixes are not
    compared). A time-code source's tempo events do not change its clock and are not compared.
  * Names the converter makes where the source has none: "No sequence name", " Midifile ",
    "Format 0  ", the first track's name, and a track's instrument name or its first text at
    the start (up to 10 characters). A single source track split by channel (format 1 results)
    gets the split's names ("Channel  1", General MIDI names, "Drums", "Special").
  * A message plays on its (port, channel): a port event (FF 21 with one byte, mido's midi_port)
    puts the messages after it in its track on its port, 0 before any. Notes, channel messages
    and system exclusive are compared with their port; the port events themselves are not
    compared, as a format 0 merge writes its own wherever the port changes and a split starts
    each part with one.
  * A system exclusive message without data bytes may be left out.
  * The song may end later than the source where a closed hanging note reaches further.
"""

from __future__ import annotations

import argparse
import bisect
import collections
import dataclasses
import sys
from fractions import Fraction
from typing import Optional

from mido.midifiles.meta import _META_SPECS

import player_compare
import smf_read
from smf_read import Event, Song, SmfError

TEXT_TYPES = range(0x01, 0x10)
CONDUCTOR_TYPES = {0x51, 0x58, 0x54}        # tempo, time signature, SMPTE offset
NOT_COMPARED_META = {0x2F, 0x20}            # End of Track, MIDI channel prefix
# Port events are compared as the port of every message after them (each message's key holds
# its port): where a result puts them is its own choice.
PORT_META = 0x21


def is_port_event(e: Event) -> bool:
    return e.kind == "meta" and e.status == PORT_META and len(e.data) == 1
SUPERSEDING = {0xA0, 0xC0, 0xD0, 0xE0}      # a later one at the same instant overrides
ENGINE_NAMES = {b"No sequence name", b" Midifile ", b"Format 0  ", b"Format 0"}
RESULT_TICKS_PER_QUARTER = 192


def meta_type_name(type_byte: int) -> str:
    spec = _META_SPECS.get(type_byte)
    return spec.type if spec is not None else f"unknown_0x{type_byte:02X}"


def show_bytes(data: bytes, limit: int = 40) -> str:
    text = data[:limit].decode("latin-1")
    shown = "".join(c if 32 <= ord(c) < 127 else f"\\x{ord(c):02x}" for c in text)
    return f'"{shown}"' + (f"... ({len(data)} bytes)" if len(data) > limit else "")


def engine_micros(micros: int) -> int:
    """The tempo as it comes back from hundredths of BPM (no clamping: a clamp is a loss)."""
    if micros == 0:
        return micros
    q = 6e9 / micros
    whole = int(q)
    v = whole + (1 if q - whole > 0.5 else 0)
    if v <= 0:
        return micros
    back = 6e9 / v
    low = int(back)
    return low + (1 if back - low >= 0.5 else 0)


# ---- Tolerance ---------------------------------------------------------------------------------

class Tolerance:
    """How far an event of the source may move in the result, by source tick."""

    def __init__(self, song: Song):
        self.song = song
        if song.time_code:
            self.fixed = 1.0 / (2 * RESULT_TICKS_PER_QUARTER) + 1e-6
            return
        self.fixed = None
        # Error carried past each tempo entry: tempo changes moved by up to one tick, and the
        # drift of the written tempo value.
        self.ticks, self.carried, self.rates = [], [], []
        carried, prev_spq, prev_seconds, prev_rate = 0.0, smf_read.DEFAULT_TEMPO / 1e6, 0.0, 0.0
        for tick, seconds, micros in song.tempo_map:
            carried += (seconds - prev_seconds) * prev_rate
            spq = micros / 1e6
            carried += abs(spq - prev_spq) / RESULT_TICKS_PER_QUARTER
            rate = abs(engine_micros(micros) - micros) / micros + 1e-7 if micros else 0.0
            self.ticks.append(tick)
            self.carried.append(carried)
            self.rates.append(rate)
            prev_spq, prev_seconds, prev_rate = spq, seconds, rate

    def at(self, tick) -> float:
        if self.fixed is not None:
            return self.fixed
        own = self.song.seconds_per_quarter(tick) / RESULT_TICKS_PER_QUARTER
        i = bisect.bisect_right(self.ticks, tick) - 1
        if i < 0:
            return own + 1e-6
        since = self.song.seconds_at(tick) - self.song.tempo_map[i][1]
        return own + self.carried[i] + since * self.rates[i] + 1e-6


# ---- Repair model -------------------------------------------------------------------------------

@dataclasses.dataclass
class Expected:
    """One expected item of the result."""
    key: tuple
    seconds: float
    tol: float
    scopes: frozenset          # where it may stand: 'conductor', 'track'
    optional: bool = False
    what: str = ""
    category: str = ""


def meter_map(song: Song):
    """[(tick, numerator, denominator)], 4/4 before the first time signature."""
    sigs = [e for e in song.all_events() if e.kind == "meta" and e.status == 0x58 and len(e.data) >= 2]
    out = []
    for e in sigs:
        entry = (e.tick, e.data[0], 2 ** e.data[1])
        if out and out[-1][0] == e.tick:
            out[-1] = entry
        else:
            out.append(entry)
    return out


def bar_ticks(song: Song, meters, tick) -> Fraction:
    i = bisect.bisect_right([m[0] for m in meters], tick) - 1
    num, den = (meters[i][1], meters[i][2]) if i >= 0 else (4, 4)
    return song.ticks_for_quarters(Fraction(num * 4, den))


@dataclasses.dataclass
class RepairedTrack:
    events: list                 # note and channel events after repair, with added note-offs
    optional: set                # id() of events whose removal is allowed
    closures: dict               # id() of an added note-off -> the note-on it closes
    removed_orphans: int = 0
    closer: dict = dataclasses.field(default_factory=dict)  # id() of a note-on -> its note-off


def one_result_tick(song: Song) -> Fraction:
    """Source ticks that can land on one tick of the result."""
    if song.time_code:
        return Fraction(song.frames_per_second * song.ticks_per_frame, 2 * RESULT_TICKS_PER_QUARTER)
    return Fraction(song.division, RESULT_TICKS_PER_QUARTER)


def repair_track(song: Song, track, meters) -> RepairedTrack:
    evs = [e for e in track.events if e.kind in ("note_on", "note_off", "channel")]
    open_notes = collections.defaultdict(list)
    closer = {}
    orphans = set()
    previous = None
    for e in track.events:
        if e.kind == "note_on":
            open_notes[(e.channel, e.key)].append(e)
        elif e.kind == "note_off":
            stack = open_notes[(e.channel, e.key)]
            # A note-off right behind a note-on of its key at the same instant ends the note
            # that sounded before, when there is one.
            if (len(stack) >= 2 and previous is stack[-1] and previous.tick == e.tick):
                closer[id(stack.pop(-2))] = e
            elif stack:
                closer[id(stack.pop())] = e
            else:
                orphans.add(id(e))
        previous = e
    hanging = [on for stack in open_notes.values() for on in stack]
    added = []
    closures = {}
    if hanging:
        ons_by_channel = collections.defaultdict(list)
        for e in evs:
            if e.kind == "note_on":
                ons_by_channel[e.channel].append(e.tick)
        for h in hanging:
            end = h.tick + bar_ticks(song, meters, h.tick)
            ticks = ons_by_channel[h.channel]
            j = bisect.bisect_right(ticks, h.tick)
            if j < len(ticks):
                end = min(end, ticks[j])
            off = Event(h.track, h.order, end, "note_off", 0x80 | (h.status & 0x0F), bytes([h.key, 64]), port=h.port)
            off.seconds = song.seconds_at(end)
            added.append(off)
            closer[id(h)] = off
            closures[id(off)] = h
    kept = [e for e in evs if id(e) not in orphans] + added
    # Duplicates at one instant of the result (less than one of its ticks apart): the later one
    # stays, the earlier may go.
    optional = set()
    window = one_result_tick(song)
    last_seen = {}
    for e in reversed([e for e in evs if id(e) not in orphans]):
        if e.kind == "note_on":
            k = ("on", e.port, e.status, e.key)
        elif e.kind == "channel" and e.status & 0xF0 in SUPERSEDING:
            k = ("ch", e.port, e.status, e.data[0])
        else:
            continue
        later = last_seen.get(k)
        if later is not None and later - e.tick < window:
            optional.add(id(e))
            if e.kind == "note_on":
                optional.add(id(closer[id(e)]))
        last_seen[k] = e.tick
    return RepairedTrack(kept, optional, closures, len(orphans), closer)


def merged_duplicates(song: Song, repaired) -> set:
    """Format 0 results: notes and messages of different tracks that meet at one instant of the
    result are duplicates once merged; the earlier (in time, then track order) may go, a note-on
    with the note-off that closes it in its own track."""
    per_tick = one_result_tick(song)

    def result_tick(e):
        return int(Fraction(e.tick) / per_tick)

    stream = sorted((e for r in repaired for e in r.events), key=lambda e: (result_tick(e), e.track, e.order))
    closer = {}
    for r in repaired:
        closer.update(r.closer)
    optional = set()
    last_seen = {}
    for e in reversed(stream):
        if e.kind == "note_on":
            k = ("on", e.port, e.status, e.key)
        elif e.kind == "channel" and e.status & 0xF0 in SUPERSEDING:
            k = ("ch", e.port, e.status, e.data[0])
        else:
            continue
        later = last_seen.get(k)
        if later is not None and later[0] == result_tick(e) and later[1] != e.track:
            optional.add(id(e))
            if e.kind == "note_on" and id(e) in closer:
                optional.add(id(closer[id(e)]))
        last_seen[k] = (result_tick(e), e.track)
    return optional


# ---- Notes ----------------------------------------------------------------------------------------

@dataclasses.dataclass
class Note:
    channel: int
    key: int
    onset: float
    release: Optional[float]
    onset_tol: float = 0.0
    release_tol: float = 0.0
    optional: bool = False
    closed_by_repair: bool = False


def pair_notes(events, song: Song, tol: Optional[Tolerance], closures=None):
    """Notes of a stream of note events, paired per channel and key.

    Within one instant the note-offs first end notes that sound from before (the oldest first),
    then notes begun at that instant; so the order of events of one instant does not matter.
    """
    closures = closures or {}
    groups = collections.defaultdict(lambda: collections.defaultdict(list))
    for e in events:
        if e.kind in ("note_on", "note_off"):
            groups[(e.channel, e.key)][e.tick].append(e)
    notes = []
    stray_offs = 0
    for (ch, key), by_tick in groups.items():
        sounding = collections.deque()
        for tick in sorted(by_tick):
            group = by_tick[tick]
            ons = [e for e in group if e.kind == "note_on"]
            offs = [e for e in group if e.kind == "note_off"]

            def finish(on, off):
                n = Note(ch, key, on.seconds, off.seconds)
                if tol is not None:
                    n.onset_tol, n.release_tol = tol.at(on.tick), tol.at(off.tick)
                n.closed_by_repair = id(off) in closures
                notes.append(n)

            for off in offs:
                if sounding:
                    finish(sounding.popleft(), off)
                elif ons:
                    finish(ons.pop(0), off)
                else:
                    stray_offs += 1
            sounding.extend(ons)
        for on in sounding:
            n = Note(ch, key, on.seconds, None)
            if tol is not None:
                n.onset_tol = tol.at(on.tick)
            notes.append(n)
    return notes, stray_offs


# ---- Differences ----------------------------------------------------------------------------------

class NotesOnly:
    """Takes the player model's note differences as "notes"; its timing (held to half a result
    tick) is player_compare's own category."""

    def __init__(self, report):
        self.report = report

    def add(self, category: str, text: str):
        if category in ("cut", "held", "lost-note", "extra-note"):
            self.report.add("notes", f"{category}: {text}")


class Report(smf_read.Report):
    def more_line(self, category: str, more: int) -> str:
        return f"{category}: ... and {more} more"


def fmt_time(s: Optional[float]) -> str:
    return "never" if s is None else f"{s:.4f}s"


def default_extra_category(key) -> str:
    return {"sysex": "sysex", "escape": "sysex", "events": "events"}.get(key[0]) or f"meta:{meta_type_name(key[1])}"


def match_items(expected, found, report: Report, describe, extra_category=default_extra_category):
    """Matches expected items with found ones of the same key, scope and time (within tolerance).

    found: list of (key, seconds, scope). Reports what is lost, moved or added; returns the
    number of found items that match nothing.
    """
    by_key = collections.defaultdict(list)
    for i, (key, seconds, scope) in enumerate(found):
        by_key[key].append([seconds, scope, False])
    leftovers = []
    for e in sorted(expected, key=lambda x: (x.optional, x.seconds)):
        cands = by_key.get(e.key, [])
        hit = None
        for c in cands:
            if not c[2] and abs(c[0] - e.seconds) <= e.tol and c[1] in e.scopes:
                hit = c
                break
        if hit is not None:
            hit[2] = True
        elif not e.optional:
            leftovers.append(e)
    for e in leftovers:
        cands = [c for c in by_key.get(e.key, []) if not c[2]]
        same_time = next((c for c in cands if abs(c[0] - e.seconds) <= e.tol), None)
        if same_time is not None:
            same_time[2] = True
            report.add("placement", f"{describe(e.key)} at {fmt_time(e.seconds)}: in the "
                       f"{'conductor track' if same_time[1] == 'conductor' else 'tracks'}, belongs in the "
                       f"{' or '.join(sorted('conductor track' if s == 'conductor' else 'tracks' for s in e.scopes))}")
        elif cands:
            c = min(cands, key=lambda c: abs(c[0] - e.seconds))
            c[2] = True
            report.add(e.category, f"{describe(e.key)} moved from {fmt_time(e.seconds)} to {fmt_time(c[0])}")
        else:
            report.add(e.category, f"{describe(e.key)} at {fmt_time(e.seconds)} lost{e.what}")
    extras = 0
    for key, cands in by_key.items():
        for c in cands:
            if not c[2]:
                extras += 1
                report.add(extra_category(key), f"{describe(key)} at {fmt_time(c[0])} not in the source")
    return extras


def describe_key(key) -> str:
    if key[0] == "meta":
        return f"{meta_type_name(key[1])} (FF {key[1]:02X}) {show_bytes(key[2])}"
    port = f" on port {key[1]}" if key[0] in ("sysex", "escape") and key[1] else ""
    if key[0] == "sysex":
        return f"system exclusive {show_bytes(key[2])}{port}"
    if key[0] == "escape":
        return f"escape packet {show_bytes(key[2])}{port}"
    status, data = key[1], key[2]
    port = f" on port {key[3]}" if len(key) > 3 and key[3] else ""
    return f"channel message {status:02X} {' '.join(f'{b:02X}' for b in data)}{port}"


# ---- The comparison -------------------------------------------------------------------------------

def content_tracks(song: Song):
    """Source tracks that become tracks of their own: those with events besides what goes to the
    conductor (for format 1, chunk 0 counts only with channel or system exclusive events)."""
    out = []
    for t in song.tracks:
        first_name = next((e for e in t.events if e.kind == "meta" and e.status == 0x03), None)
        rest = [e for e in t.events if e is not first_name and not (
            e.kind == "meta" and (e.status in CONDUCTOR_TYPES or e.status in NOT_COMPARED_META))]
        if song.format == 1 and t.index == 0:
            rest = [e for e in rest if e.kind != "meta"]
        if rest or (first_name is not None and not (song.format == 1 and t.index == 0)):
            out.append((t, bool(rest)))
    return out


def sequence_name(song: Song) -> Optional[bytes]:
    return song.tracks[0].name() if song.tracks else None


def derived_names(track) -> set:
    """Names the converter may take from a track without a name event."""
    names = set()
    for e in track.events:
        if e.kind == "meta" and (e.status == 0x04 or (e.status in TEXT_TYPES and e.tick == 0)):
            text = e.data[:10].split(b"\0")[0]
            names.add(text)
            names.add(text.ljust(10))
    return names


def compare(source: Song, result: Song, requested: int, report: Report):
    tol = Tolerance(source)
    meters = meter_map(source)
    content = content_tracks(source)
    with_events = [t for t, has in content if has]
    # A conductor chunk with system exclusive messages only may give a track of its own or
    # leave them in the conductor track; either way its other tracks are what the layout sees.
    sysex_only_conductor = bool(source.format == 1 and content and content[0][0].index == 0 and not any(
        e.kind in ("note_on", "note_off", "channel") for e in content[0][0].events))
    res_tracks = sum(1 for t in result.tracks[1:]
                     if any(e.kind != "meta" or e.status not in NOT_COMPARED_META for e in t.events))
    conductor_kept_sysex = result.format == 1 and result.tracks and any(
        e.kind in ("sysex", "escape") for e in result.tracks[0].events)
    if sysex_only_conductor and conductor_kept_sysex:
        content = content[1:]
        with_events = [t for t, has in content if has]
    result_is_split = requested == 1 and len(with_events) == 1

    # Format.
    if requested == 0 and result.format != 0:
        report.add("format", f"format {result.format} for a format 0 request")
    if requested == 1 and result.format not in (0, 1):
        report.add("format", f"format {result.format} for a format 1 request")
    if requested == 1 and result.format == 0 and len(with_events) > 1:
        report.add("format", f"format 0 for a format 1 request from {len(with_events)} tracks")
    if result.format == 1 and result.tracks and any(
            e.kind in ("note_on", "note_off", "channel") for e in result.tracks[0].events):
        report.add("placement", "the conductor track holds channel messages")

    def result_scope(e: Event) -> str:
        return "conductor" if result.format == 1 and e.track == 0 else "track"

    def source_scopes(e: Event, type_byte: Optional[int]) -> frozenset:
        if result.format != 1:
            return frozenset({"track"})
        if type_byte is not None and (type_byte in CONDUCTOR_TYPES or (source.format == 1 and e.track == 0)):
            return frozenset({"conductor"})
        if type_byte is None and source.format == 1 and e.track == 0:
            return frozenset({"conductor", "track"})   # system exclusive of the conductor chunk
        return frozenset({"track"})

    # Notes and other channel messages.
    repaired = [repair_track(source, t, meters) for t in source.tracks]
    exp_events = [e for r in repaired for e in r.events]
    optional = set().union(*(r.optional for r in repaired)) if repaired else set()
    if result.format == 0 and len(source.tracks) > 1:
        optional |= merged_duplicates(source, repaired)
    closures = {}
    for r in repaired:
        closures.update(r.closures)
    # Keys where a duplicate note may go: which note-off goes with it decides how the others
    # pair up, so these keys are compared as note-ons and note-offs (below); all others as notes.
    dup_keys = {(e.channel, e.key) for e in exp_events if id(e) in optional and e.kind == "note_on"}
    res_events = [e for t in result.tracks for e in t.events]
    # The repaired notes give the latest release the song may reach (below); the notes
    # themselves are compared as a synthesiser plays them.
    exp_notes, _ = pair_notes([e for e in exp_events if id(e) not in optional], source, tol, closures=closures)
    player_compare.compare_notes(source, result, NotesOnly(report))

    exp_items = []
    for e in exp_events:
        if e.kind == "channel":
            exp_items.append(Expected(("events", e.status, e.data, e.port), e.seconds, tol.at(e.tick),
                                      frozenset({"track"}), id(e) in optional, category="events"))
    found = [(("events", e.status, e.data, e.port), e.seconds, result_scope(e))
             for e in res_events if e.kind == "channel"]
    match_items(exp_items, found, report, describe_key)

    # Meta events and system exclusive messages.
    first_names = {id(t.metas(0x03)[0]) for t in source.tracks if t.metas(0x03)}
    res_first_names = {id(t.metas(0x03)[0]) for t in result.tracks if t.metas(0x03)}
    exp_items = []
    window = one_result_tick(source)
    for t in source.tracks:
        last_seen = {}
        for e in reversed(t.events):
            if e.kind == "meta":
                if (e.status in NOT_COMPARED_META or e.status in (0x51, 0x58) or id(e) in first_names
                        or is_port_event(e)):
                    continue
                key = ("meta", e.status, e.data)
                later = last_seen.get(key)
                dup = later is not None and later - e.tick < window
                last_seen[key] = e.tick
                exp_items.append(Expected(key, e.seconds, tol.at(e.tick), source_scopes(e, e.status), dup,
                                          category=f"meta:{meta_type_name(e.status)}"))
            elif e.kind in ("sysex", "escape"):
                exp_items.append(Expected((e.kind, e.port, e.data), e.seconds, tol.at(e.tick), source_scopes(e, None),
                                          e.kind == "sysex" and e.data in (b"", b"\xF7"), category="sysex"))
    found = []
    for t in result.tracks:
        for e in t.events:
            if e.kind == "meta" and not (e.status in NOT_COMPARED_META or e.status in (0x51, 0x58)
                                         or id(e) in res_first_names or is_port_event(e)):
                found.append((("meta", e.status, e.data), e.seconds, result_scope(e)))
            elif e.kind in ("sysex", "escape"):
                found.append(((e.kind, e.port, e.data), e.seconds, result_scope(e)))
    # Merged track names come back as name events in format 0; they are compared apart.
    merged_names = []
    # (A format 1 source's one track named apart from the song keeps its name so too.)
    if result.format == 0 and (len(content) > 1 or source.format == 1):
        seq = sequence_name(source) if source.format == 1 else None
        for t, _ in content:
            n = t.name()
            if n is not None and not (source.format == 1 and t.index == 0):
                merged_names.append((n, t.metas(0x03)[0]))
        res_seq = sequence_name(result)
        for n, e in merged_names:
            # The name event that carries a merged track's name is compared here, not with the
            # other meta events (a track's later name events are).
            carrier = next((f for f in found if f[0][0] == "meta" and f[0][1] == 0x03 and f[0][2] == n), None)
            if carrier is not None:
                found.remove(carrier)
            elif n == res_seq and seq is None:
                continue
            else:
                report.add("names-merge", f"track name {show_bytes(n)} of track {e.track} lost in the merge")
    report_texts_cut(exp_items, found, report)
    match_items(exp_items, found, report, describe_key)

    compare_tempo(source, result, tol, report)
    compare_meter(source, result, tol, report)
    compare_names(source, result, content, result_is_split, report)
    if result.format == 1 and not result_is_split and res_tracks != len(content):
        report.add("tracks", f"{len(content)} source tracks, {res_tracks} in the result")

    # Length.
    latest = max([source.length_seconds()] + [n.release for n in exp_notes if n.release is not None])
    length_tol = tol.at(max((t.end_tick for t in source.tracks), default=0))
    res_len = result.length_seconds()
    if res_len < source.length_seconds() - length_tol:
        report.add("length", f"song ends at {fmt_time(res_len)}, source at {fmt_time(source.length_seconds())}")
    elif res_len > latest + length_tol:
        report.add("length", f"song ends at {fmt_time(res_len)}, source at {fmt_time(source.length_seconds())}")


def report_texts_cut(expected, found, report: Report):
    """A text that comes back shorter or under another type is reported as such."""
    texts = [f for f in found if f[0][0] == "meta" and f[0][1] in TEXT_TYPES]
    keys = {f[0] for f in found}
    for e in expected:
        if e.optional or e.key[0] != "meta" or e.key[1] not in TEXT_TYPES or e.key in keys:
            continue
        for f in texts:
            if abs(f[1] - e.seconds) > e.tol:
                continue
            data, got = e.key[2], f[0][2]
            if f[0][1] == e.key[1] and got != data and data.startswith(got.rstrip(b" ")):
                e.what = f" (the result has its first {len(got)} of {len(data)} bytes)"
                break
            if f[0][1] != e.key[1] and got == data:
                e.what = f" (the result has it as {meta_type_name(f[0][1])}, FF {f[0][1]:02X})"
                break


def compare_tempo(source: Song, result: Song, tol: Tolerance, report: Report):
    """The tempo maps as sequences of changes: (seconds, microseconds, source tick)."""
    def same(a, b):
        return a == b or abs(a - b) <= 1 or engine_micros(a) == b or engine_micros(b) == a

    def changes(song, with_map):
        out = [(0.0, smf_read.DEFAULT_TEMPO, 0)]
        for t, s, u in (song.tempo_map if with_map else []):
            if same(out[-1][1], u):
                continue
            if out[-1][0] == s:
                out[-1] = (s, u, t)
            else:
                out.append((s, u, t))
        return out

    src = changes(source, not source.time_code)
    res = changes(result, True)
    i = j = 0
    while i < len(src) or j < len(res):
        if i < len(src) and j < len(res):
            s, u, t = src[i]
            rs, ru, _ = res[j]
            if abs(s - rs) <= tol.at(t) and same(u, ru):
                i += 1
                j += 1
                continue
        if i < len(src) and (j >= len(res) or src[i][0] <= res[j][0]):
            s, u, t = src[i]
            report.add("tempo", f"tempo {60e6 / u:.2f} BPM from {fmt_time(s)} not kept")
            i += 1
        else:
            rs, ru, _ = res[j]
            report.add("tempo", f"tempo {60e6 / ru:.2f} BPM from {fmt_time(rs)} not in the source")
            j += 1


def compare_meter(source: Song, result: Song, tol: Tolerance, report: Report):
    src = [(0, 4, 4)] + meter_map(source)
    res = [(0, 4, 4)] + meter_map(result)

    def eff(song, entries):
        out = []
        for t, n, d in entries:
            if out and (out[-1][1], out[-1][2]) == (n, d):
                continue
            if out and out[-1][0] == t:
                out[-1] = (t, n, d)
            else:
                out.append((t, n, d))
        return [(song.seconds_at(t), n, d, t) for t, n, d in out]

    a, b = eff(source, src), eff(result, res)
    used = [False] * len(b)
    for s, n, d, t in a:
        hit = next((k for k, (rs, rn, rd, _) in enumerate(b)
                    if not used[k] and (rn, rd) == (n, d) and abs(rs - s) <= tol.at(t)), None)
        if hit is None:
            moved = next((k for k, (rs, rn, rd, _) in enumerate(b) if not used[k] and (rn, rd) == (n, d)), None)
            if moved is not None:
                used[moved] = True
                report.add("meter", f"time signature {n}/{d} moved from {fmt_time(s)} to {fmt_time(b[moved][0])}")
            else:
                report.add("meter", f"time signature {n}/{d} at {fmt_time(s)} lost")
        else:
            used[hit] = True
    for k, (rs, rn, rd, _) in enumerate(b):
        if not used[k]:
            report.add("meter", f"time signature {rn}/{rd} at {fmt_time(rs)} not in the source")


def compare_names(source: Song, result: Song, content, split: bool, report: Report):
    src_seq = sequence_name(source)
    res_seq = sequence_name(result)
    if src_seq is not None:
        if res_seq != src_seq:
            report.add("names", f"sequence name {show_bytes(src_seq)} written as "
                                f"{show_bytes(res_seq) if res_seq is not None else 'nothing'}")
    elif not split:
        # Without a sequence name the converter names the song itself, or after its first track.
        allowed = set(ENGINE_NAMES)
        for t, _ in content:
            allowed |= derived_names(t)
            if t.name() is not None:
                allowed.add(t.name())
        if res_seq is not None and res_seq not in allowed:
            report.add("names", f"sequence name {show_bytes(res_seq)} where the source has none")
    if result.format != 1 or split:
        return
    # A conductor chunk with notes gives its name to the song, not to its track.
    src_names = [(t, None if source.format == 1 and t.index == 0 else t.name()) for t, _ in content]
    res_tracks = result.tracks[1:]
    if len(src_names) != len(res_tracks):
        return   # reported as a track count difference
    for (t, want), r in zip(src_names, res_tracks):
        got = r.name()
        if want is not None:
            if got != want:
                report.add("names", f"track {t.index} named {show_bytes(want)} written as "
                                    f"{show_bytes(got) if got is not None else 'nothing'}")
        elif got is not None and got not in ENGINE_NAMES and got not in derived_names(t):
            report.add("names", f"track {t.index} has no name; the result calls it {show_bytes(got)}")


def own_problems(source: Song, result: Song):
    """The result's reading problems that its source does not have already (a meta event that
    mido cannot decode is kept as it is, and stays undecodable)."""
    def what(p):
        return p.split(": ", 1)[1] if p.startswith("track ") and ": " in p else p
    inherited = {what(p) for p in source.problems}
    return [p for p in result.problems if what(p) not in inherited]


def compare_files(source_path: str, result_path: str, requested: int, max_examples: int = 5) -> Report:
    report = Report(max_examples)
    source = smf_read.read_smf(source_path)
    result = smf_read.read_smf(result_path)
    for p in own_problems(source, result):
        report.add("result", p)
    compare(source, result, requested, report)
    return report


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("source")
    ap.add_argument("result")
    ap.add_argument("--requested", type=int, choices=(0, 1), required=True)
    ap.add_argument("--max-examples", type=int, default=5)
    args = ap.parse_args(argv)
    try:
        source = smf_read.read_smf(args.source)
    except (SmfError, OSError) as err:
        print(f"source: {err}")
        return 2
    try:
        result = smf_read.read_smf(args.result)
    except (SmfError, OSError) as err:
        print(f"result: {err}")
        return 2
    report = Report(args.max_examples)
    for p in own_problems(source, result):
        report.add("result", p)
    compare(source, result, args.requested, report)
    for line in report.render():
        print(line)
    return 1 if report.counts else 0


if __name__ == "__main__":
    sys.exit(main())
