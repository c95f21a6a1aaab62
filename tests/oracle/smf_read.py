"""Reads a Standard MIDI File into timed events, independently of the converter.

The chunk framing is done here (so that every chunk is read within its declared length, a
missing End of Track ends its chunk, and chunks of other types are skipped); the messages
themselves are decoded by mido. Every event gets its absolute tick and its time in seconds:
for a division in ticks per quarter note all tempo events of every track apply (120 BPM before
the first); for a time-code division the clock alone counts.
"""

from __future__ import annotations

import bisect
import collections
import dataclasses
import functools
from fractions import Fraction
from typing import Optional

import mido
from mido.midifiles.meta import build_meta_message

DEFAULT_TEMPO = 500000  # microseconds per quarter note, 120 BPM

# Frames per second of the four time-code rates, by the high byte of the division.
TIME_CODE_RATES = {24: Fraction(24), 25: Fraction(25), 29: Fraction(30000, 1001), 30: Fraction(30)}


class SmfError(Exception):
    """The file cannot be read as a Standard MIDI File."""


@dataclasses.dataclass
class Event:
    track: int            # index of the track chunk, from 0
    order: int            # position within the track
    tick: int
    kind: str             # 'note_on', 'note_off', 'channel', 'meta', 'sysex', 'escape'
    status: int = 0       # channel messages: the status byte; meta: the type byte
    data: bytes = b""     # channel: data bytes; meta: data; sysex: bytes after F0, packets joined
    seconds: float = 0.0
    port: int = 0         # the port the track's last port event (FF 21) before it named

    @property
    def channel(self) -> int:
        """The part the message plays on: its port and channel, as one number (port * 16 + channel)."""
        return self.port * 16 + (self.status & 0x0F)

    @property
    def key(self) -> int:
        return self.data[0]


@dataclasses.dataclass
class Track:
    index: int
    events: list
    end_tick: int              # tick of End of Track, or of the last event when it is missing
    has_end_of_track: bool
    end_seconds: float = 0.0

    def metas(self, type_byte: int):
        return [e for e in self.events if e.kind == "meta" and e.status == type_byte]

    def name(self) -> Optional[bytes]:
        """The text of the track's first Sequence/Track Name event; an empty one names nothing."""
        names = self.metas(0x03)
        return names[0].data if names and names[0].data else None


@dataclasses.dataclass
class Song:
    path: str
    format: int
    declared_tracks: int
    division: int             # ticks per quarter note, or 0 for a time-code division
    frames_per_second: Optional[Fraction] = None
    ticks_per_frame: int = 0
    time_code_byte: int = 0   # the raw high byte of a time-code division (negative rate)
    tracks: list = dataclasses.field(default_factory=list)
    tempo_map: list = dataclasses.field(default_factory=list)   # [(tick, seconds, micros)]
    problems: list = dataclasses.field(default_factory=list)    # what a lenient reading passed over

    @property
    def time_code(self) -> bool:
        return self.division == 0

    def all_events(self):
        """Every event of every track, by time; equal times keep track order, then file order."""
        events = [e for t in self.tracks for e in t.events]
        events.sort(key=lambda e: (e.tick, e.track, e.order))
        return events

    def length_seconds(self) -> float:
        return max((t.end_seconds for t in self.tracks), default=0.0)

    def seconds_per_quarter(self, tick: int) -> float:
        """Seconds per quarter note of the tempo in effect at a tick (120 BPM for a time code)."""
        if self.time_code:
            return DEFAULT_TEMPO / 1e6
        i = bisect.bisect_right(self._map_ticks, tick) - 1
        return (self.tempo_map[i][2] if i >= 0 else DEFAULT_TEMPO) / 1e6

    def seconds_at(self, tick) -> float:
        if self.time_code:
            return float(Fraction(tick) / (self.frames_per_second * self.ticks_per_frame))
        i = bisect.bisect_right(self._map_ticks, tick) - 1
        if i < 0:
            return tick * DEFAULT_TEMPO / 1e6 / self.division
        t0, s0, micros = self.tempo_map[i]
        return s0 + (tick - t0) * micros / 1e6 / self.division

    def ticks_for_quarters(self, quarters: Fraction) -> Fraction:
        """Ticks of this file for a duration in quarter notes at 120 BPM (time codes) or of the file."""
        if self.time_code:
            return quarters * Fraction(DEFAULT_TEMPO, 1000000) * self.frames_per_second * self.ticks_per_frame
        return quarters * self.division


def _varlen(body: bytes, pos: int, end: int):
    value = 0
    for _ in range(4):
        if pos >= end:
            raise SmfError("variable-length number runs past its chunk")
        b = body[pos]
        pos += 1
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            return value, pos
    raise SmfError("variable-length number longer than four bytes")


@functools.lru_cache(maxsize=65536)
def _channel_kind(status: int, data: bytes) -> str:
    """'note_on', 'note_off' (a note-on of velocity 0 included) or 'channel', as mido decodes it."""
    msg = mido.Message.from_bytes([status, *data])
    if msg.type == "note_on" and msg.velocity > 0:
        return "note_on"
    if msg.type in ("note_off", "note_on"):
        return "note_off"
    return "channel"


_CHANNEL_LENGTHS = {0x80: 2, 0x90: 2, 0xA0: 2, 0xB0: 2, 0xC0: 1, 0xD0: 1, 0xE0: 2}


def _read_track(index: int, body: bytes, song: Song) -> Track:
    events = []
    pos, end, tick = 0, len(body), 0
    running = None
    pending_sysex = None   # an F0 message that still waits for its F7 continuation packets
    has_eot = False
    port = 0               # the track's port: 0 until a port event names another
    while pos < end:
        try:
            delta, pos = _varlen(body, pos, end)
            tick += delta
            if pos >= end:
                raise SmfError("event runs past its chunk")
            b = body[pos]
            pos += 1
            if b == 0xFF:
                if pos >= end:
                    raise SmfError("meta event runs past its chunk")
                type_byte = body[pos]
                length, pos = _varlen(body, pos + 1, end)
                if pos + length > end:
                    raise SmfError("meta event runs past its chunk")
                data = bytes(body[pos:pos + length])
                pos += length
                if type_byte == 0x2F:
                    has_eot = True
                    break
                # mido decodes the message; what it cannot decode is kept as its bytes.
                try:
                    msg = build_meta_message(type_byte, list(data))
                    # A port event puts the events after it in its track on its port.
                    if msg.type == "midi_port" and len(data) == 1:
                        port = msg.port
                except Exception as err:  # noqa: BLE001 - any decoding error of a meta body
                    song.problems.append(f"track {index}: meta 0x{type_byte:02X} not decodable by mido: {err}")
                events.append(Event(index, len(events), tick, "meta", type_byte, data, port=port))
            elif b in (0xF0, 0xF7):
                length, pos = _varlen(body, pos, end)
                cut = pos + length > end
                if cut and (b == 0xF7 and pending_sysex is None):
                    raise SmfError("system exclusive message runs past its chunk")
                # A message cut by its chunk's end keeps what the chunk holds, closed with F7
                # (as lenient readers take it); the chunk ends there.
                data = bytes(body[pos:min(pos + length, end)]) + (b"\xF7" if cut else b"")
                pos = min(pos + length, end)
                if cut:
                    song.problems.append(f"track {index}: system exclusive message cut by the end of its chunk")
                if b == 0xF0:
                    ev = Event(index, len(events), tick, "sysex", 0xF0, data, port=port)
                    events.append(ev)
                    pending_sysex = None if data.endswith(b"\xF7") else ev
                elif pending_sysex is not None:
                    # A continuation packet: the message keeps the time of its first packet.
                    pending_sysex.data += data
                    if data.endswith(b"\xF7"):
                        pending_sysex = None
                else:
                    events.append(Event(index, len(events), tick, "escape", 0xF7, data))
            elif b >= 0xF1:
                raise SmfError(f"status byte 0x{b:02X} in a track")
            else:
                if b >= 0x80:
                    running = b
                    status = b
                elif running is None:
                    raise SmfError("data byte without running status")
                else:
                    status = running
                    pos -= 1
                n = _CHANNEL_LENGTHS[status & 0xF0]
                if pos + n > end:
                    raise SmfError("channel message runs past its chunk")
                data = bytes(body[pos:pos + n])
                pos += n
                if any(x >= 0x80 for x in data):
                    raise SmfError("channel message with a data byte above 0x7F")
                events.append(Event(index, len(events), tick, _channel_kind(status, data), status, data, port=port))
        except SmfError as err:
            song.problems.append(f"track {index}: {err}; the rest of the chunk is not read")
            break
    if pending_sysex is not None:
        pending_sysex.data += b"\xF7"  # a message the chunk's end leaves open ends there
    end_tick = tick if has_eot else (events[-1].tick if events else 0)
    return Track(index, events, end_tick, has_eot)


def _build_tempo_map(song: Song):
    if song.time_code:
        song.tempo_map = []
        song._map_ticks = []
        return
    tempos = [e for e in song.all_events() if e.kind == "meta" and e.status == 0x51 and len(e.data) >= 3]
    entries = []
    seconds, last_tick, micros = 0.0, 0, DEFAULT_TEMPO
    for e in tempos:
        seconds += (e.tick - last_tick) * micros / 1e6 / song.division
        last_tick = e.tick
        micros = (e.data[0] << 16) | (e.data[1] << 8) | e.data[2]
        if entries and entries[-1][0] == e.tick:
            entries[-1] = (e.tick, seconds, micros)
        else:
            entries.append((e.tick, seconds, micros))
    song.tempo_map = entries
    song._map_ticks = [t for t, _, _ in entries]


def read_smf(path: str) -> Song:
    with open(path, "rb") as f:
        raw = f.read()
    at = raw.find(b"MThd")
    if at < 0:
        raise SmfError("no MThd header")
    if len(raw) < at + 14:
        raise SmfError("file ends inside its header")
    header_length = int.from_bytes(raw[at + 4:at + 8], "big")
    fmt = int.from_bytes(raw[at + 8:at + 10], "big")
    ntracks = int.from_bytes(raw[at + 10:at + 12], "big")
    division = int.from_bytes(raw[at + 12:at + 14], "big")
    song = Song(path, fmt, ntracks, 0)
    if division & 0x8000:
        rate = 256 - (division >> 8)
        song.time_code_byte = division >> 8
        song.ticks_per_frame = division & 0xFF
        song.frames_per_second = TIME_CODE_RATES.get(rate)
        if song.frames_per_second is None or song.ticks_per_frame == 0:
            raise SmfError(f"time-code division with {rate} frames per second and "
                           f"{song.ticks_per_frame} ticks per frame")
    elif division == 0:
        raise SmfError("division 0")
    else:
        song.division = division
    pos = at + 8 + header_length
    while len(song.tracks) < ntracks:
        if pos + 8 > len(raw):
            song.problems.append(f"the file holds {len(song.tracks)} of {ntracks} declared track chunks")
            break
        tag = raw[pos:pos + 4]
        length = int.from_bytes(raw[pos + 4:pos + 8], "big")
        body = raw[pos + 8:pos + 8 + length]
        pos += 8 + length
        if tag != b"MTrk":
            song.problems.append(f"chunk {tag!r} skipped")
            continue
        if len(body) < length:
            song.problems.append(f"track {len(song.tracks)} is cut off by the end of the file")
        song.tracks.append(_read_track(len(song.tracks), body, song))
    _build_tempo_map(song)
    for t in song.tracks:
        for e in t.events:
            e.seconds = song.seconds_at(e.tick)
        t.end_seconds = song.seconds_at(t.end_tick)
    return song


class Report:
    """Counts problems by category and keeps the first few of each as examples."""

    def __init__(self, max_examples: int = 5):
        self.max_examples = max_examples
        self.lines = collections.defaultdict(list)
        self.counts = collections.Counter()

    def add(self, category: str, text: str):
        self.counts[category] += 1
        if len(self.lines[category]) < self.max_examples:
            self.lines[category].append(text)

    def categories(self):
        return sorted(self.counts)

    def more_line(self, category: str, more: int) -> str:
        return f"{category}: ... and {more} more"

    def render(self):
        out = []
        for cat in self.categories():
            for line in self.lines[cat]:
                out.append(f"{cat}: {line}")
            more = self.counts[cat] - len(self.lines[cat])
            if more > 0:
                out.append(self.more_line(cat, more))
        return out
