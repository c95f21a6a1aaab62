"""The comparison itself, on hand-made source/result pairs: what it must accept and what it must
catch. Each result is written as a converter would write it (division 192, tempo and time
signature at the start), then changed in one way."""

import os
import tempfile
import unittest

import smf_compare
import smf_read
from make_fixtures import Track, smf, time_code


def conductor(name=b"Song", micros=500000):
    return Track().name(0, name).tempo(0, micros).time_signature(0, 4, 2)


def notes(scale=1, name=b"Piano", channel=0, shift=None):
    """Four notes at 96 ppq (scale 2 gives the same at 192 ppq); shift moves one note-on."""
    t = Track().name(0, name)
    for i in range(4):
        on = i * 96 * scale + (shift if shift and i == 2 else 0)
        t.add(on, bytes([0x90 | channel, 60 + i, 100])).add(i * 96 * scale + 48 * scale, bytes([0x80 | channel, 60 + i, 64]))
    return t


class Pairs(unittest.TestCase):
    def categories(self, source: bytes, result: bytes, requested=1):
        with tempfile.TemporaryDirectory() as d:
            a, b = os.path.join(d, "a.mid"), os.path.join(d, "b.mid")
            with open(a, "wb") as f:
                f.write(source)
            with open(b, "wb") as f:
                f.write(result)
            report = smf_compare.Report()
            smf_compare.compare(smf_read.read_smf(a), smf_read.read_smf(b), requested, report)
            return set(report.categories()), report.render()

    def check(self, source, result, want, requested=1):
        got, lines = self.categories(source, result, requested)
        self.assertEqual(got, set(want), "\n".join(lines))

    def test_faithful_results_pass(self):
        src = smf(1, 96, [conductor(), notes(), notes(name=b"Bass", channel=1)])
        cases = {
            "rescaled to 192": smf(1, 192, [conductor(), notes(2), notes(2, b"Bass", 1)]),
            # 480 ppq truncated to 192: a note-on 1 tick early stays within one result tick.
            "within one tick": smf(1, 192, [conductor(), notes(2, shift=-1), notes(2, b"Bass", 1)]),
        }
        for what, res in cases.items():
            with self.subTest(what):
                self.check(src, res, [])

    def test_losses_are_caught(self):
        src = smf(1, 96, [conductor().meta(0, 0x02, b"(c) me").meta(96, 0x06, b"Verse"),
                          notes().meta(0, 0x01, b"a\x80b"), notes(name=b"Upright Bass", channel=1)])

        def result(cond=None, first=None, second=None):
            return smf(1, 192, [cond or conductor().meta(0, 0x02, b"(c) me").meta(192, 0x06, b"Verse"),
                                first or notes(2).meta(0, 0x01, b"a\x80b"), second or notes(2, b"Upright Bass", 1)])

        cases = {
            "nothing lost": (result(), []),
            "copyright dropped": (result(cond=conductor().meta(192, 0x06, b"Verse")), ["meta:copyright"]),
            "marker written as text": (result(cond=conductor().meta(0, 0x02, b"(c) me").meta(192, 0x01, b"Verse")),
                                       ["meta:marker", "meta:text"]),
            "marker moved to a track": (result(cond=conductor().meta(0, 0x02, b"(c) me"),
                                               first=notes(2).meta(0, 0x01, b"a\x80b").meta(192, 0x06, b"Verse")),
                                        ["placement"]),
            "text cut at 0x80": (result(first=notes(2).meta(0, 0x01, b"a")), ["meta:text"]),
            "name cut to ten": (result(second=notes(2, b"Upright Ba", 1)), ["names"]),
            "name padded": (result(second=notes(2, b"Upright Bass  ", 1)), ["names"]),
            "note moved by 3 ticks": (result(first=notes(2, shift=3).meta(0, 0x01, b"a\x80b")), ["notes"]),
            "track lost": (smf(1, 192, [conductor().meta(0, 0x02, b"(c) me").meta(192, 0x06, b"Verse"),
                                        notes(2).meta(0, 0x01, b"a\x80b")]), ["notes", "tracks"]),
        }
        for what, (res, want) in cases.items():
            with self.subTest(what):
                self.check(src, res, want)

    def test_conductor_sysex_may_stay_in_the_conductor(self):
        gm_on = b"\xF0\x05\x7E\x7F\x09\x01\xF7"
        src = smf(1, 96, [conductor().add(0, gm_on), notes(), notes(name=b"Bass", channel=1)])
        in_conductor = smf(1, 192, [conductor().add(0, gm_on), notes(2), notes(2, b"Bass", 1)])
        own_track = smf(1, 192, [conductor(), Track().name(0, b" Midifile ").add(0, gm_on), notes(2),
                                 notes(2, b"Bass", 1)])
        self.check(src, in_conductor, [])
        self.check(src, own_track, [])
        self.check(src, smf(1, 192, [conductor(), notes(2), notes(2, b"Bass", 1)]), ["sysex", "tracks"])

    def test_repairs_are_modelled(self):
        # A hanging note (no note-off, nothing after it on its channel), an orphan note-off and a
        # program change given twice at one instant.
        t = Track().name(0, b"T").add(0, b"\xC0\x05").add(0, b"\xC0\x05").add(0, b"\x80\x30\x40")
        t.add(0, b"\x90\x3C\x64").add(48, b"\x80\x3C\x40").add(96, b"\x90\x3E\x64")
        src = smf(0, 96, [t])

        def res(close_at=None, orphan=False, programs=1, second_program=b"\xC0\x05"):
            r = Track().name(0, b"T").tempo(0, 500000).time_signature(0, 4, 2).add(0, second_program)
            for _ in range(programs - 1):
                r.add(0, b"\xC0\x05")
            if orphan:
                r.add(0, b"\x80\x30\x40")
            r.add(0, b"\x90\x3C\x64").add(96, b"\x80\x3C\x40").add(192, b"\x90\x3E\x64")
            if close_at is not None:
                r.add(close_at, b"\x80\x3E\x40")
            return smf(0, 192, [r])

        # As a synthesiser plays them: a note that no event ends may end anywhere but at its
        # start (then it is not heard at all); a note-off that ends nothing is not heard.
        cases = {
            "closed one bar later": (res(close_at=192 + 768), []),
            "closed at its start": (res(close_at=192), ["notes"]),
            "closed a beat later": (res(close_at=192 + 192), []),
            "orphan kept": (res(close_at=960, orphan=True), []),
            "duplicate kept": (res(close_at=960, programs=2), []),
            "other program instead": (res(close_at=960, second_program=b"\xC0\x06"), ["events"]),
        }
        for what, (r, want) in cases.items():
            with self.subTest(what):
                self.check(src, r, want, requested=0)

    def test_timing(self):
        late = Track().name(0, b"Late").tempo(192, 1000000)
        src = smf(1, 96, [late, notes()])
        cases = {
            # The first tempo after the start: 120 BPM before it.
            "tempo kept in place": (smf(1, 192, [Track().name(0, b"Late").tempo(0, 500000).tempo(384, 1000000)
                                                 .time_signature(0, 4, 2), notes(2)]), []),
            "tempo moved to the start": (smf(1, 192, [Track().name(0, b"Late").tempo(0, 1000000)
                                                      .time_signature(0, 4, 2), notes(2)]),
                                         ["tempo", "notes", "length"]),
        }
        for what, (res, want) in cases.items():
            with self.subTest(what):
                self.check(src, res, want)
        # A time-code source keeps every second: 25 frames of 40 ticks = 1000 ticks a second.
        tc = Track().name(0, b"TC").add(0, b"\x90\x3C\x64").add(500, b"\x80\x3C\x40").add(1000, b"\x90\x3E\x64")
        tc.add(1250, b"\x80\x3E\x40").tempo(100, 250000)
        good = Track().name(0, b"TC").tempo(0, 500000).time_signature(0, 4, 2).add(0, b"\x90\x3C\x64")
        good.add(192, b"\x80\x3C\x40").add(384, b"\x90\x3E\x64").add(480, b"\x80\x3E\x40")
        self.check(smf(0, time_code(25, 40), [tc]), smf(0, 192, [good]), [], requested=0)
        slow = Track().name(0, b"TC").tempo(0, 500000).add(0, b"\x90\x3C\x64").add(96, b"\x80\x3C\x40")
        slow.add(192, b"\x90\x3E\x64").add(240, b"\x80\x3E\x40")
        self.check(smf(0, time_code(25, 40), [tc]), smf(0, 192, [slow]), ["notes", "length"], requested=0)

    def test_length_and_format(self):
        src = smf(0, 96, [notes().body(end_tick=96 * 16)])
        full = notes(2).tempo(0, 500000).time_signature(0, 4, 2)
        self.check(src, smf(0, 192, [full.body(end_tick=192 * 16)]), [], requested=0)
        self.check(src, smf(0, 192, [full.body()]), ["length"], requested=0)
        two = smf(1, 96, [conductor(), notes(), notes(name=b"Bass", channel=1)])
        merged = Track().name(0, b"Song").tempo(0, 500000).time_signature(0, 4, 2)
        for t in (notes(2), notes(2, b"Bass", 1)):
            merged.events += t.events
        got, _ = self.categories(two, smf(0, 192, [merged]), requested=0)
        self.assertEqual(got, set())
        got, _ = self.categories(two, smf(0, 192, [merged]), requested=1)
        self.assertEqual(got, {"format"})

    def test_ports(self):
        """Each message counts on its (port, channel): a port event applies to what follows it in
        its track; where a result puts port events is its own choice."""
        def part(port, program, scale=1, with_port=True):
            t = Track().name(0, b"Port %d" % port)
            if with_port:
                t.meta(0, 0x21, bytes([port]))
            t.add(0, bytes([0xC0, program]))
            t.events += notes(scale).events[1:]  # behind the port event (body keeps one tick's order)
            return t

        src = smf(1, 96, [conductor(), part(0, 0), part(1, 40)])
        self.check(src, smf(1, 192, [conductor(), part(0, 0, 2), part(1, 40, 2)]), [])
        # A format 1 result without the second track's port event puts it on port 0.
        got, _ = self.categories(src, smf(1, 192, [conductor(), part(0, 0, 2), part(1, 40, 2, False)]))
        self.assertIn("events", got)

        def merged(with_ports):
            t = Track().name(0, b"Song").tempo(0, 500000).time_signature(0, 4, 2)
            port = None
            events = [(tick, p, data) for p, prog in ((0, 0), (1, 40)) for tick, data in part(p, prog, 2, False).events]
            for tick, p, data in sorted(events, key=lambda e: (e[0], e[1])):
                if with_ports and p != port:
                    t.meta(tick, 0x21, bytes([p]))
                    port = p
                t.add(tick, data)
            return smf(0, 192, [t])

        self.check(src, merged(True), [], requested=0)
        # Both parts on one port: the second port's program and notes are not where they were.
        got, _ = self.categories(src, merged(False), requested=0)
        self.assertIn("events", got)
        self.assertIn("notes", got)

if __name__ == "__main__":
    unittest.main()
