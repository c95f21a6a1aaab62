"""The player model on hand-made source/result pairs: what a listener hears must match, what
nobody hears may differ."""

import os
import tempfile
import unittest

import player_compare
import smf_read
from make_fixtures import Track, smf


def conductor(micros=500000, sig=(4, 2, 24, 8)):
    return Track().name(0, b"Song").tempo(0, micros).meta(0, 0x58, bytes(sig))


class Heard(unittest.TestCase):
    def categories(self, source: bytes, result: bytes):
        with tempfile.TemporaryDirectory() as d:
            a, b = os.path.join(d, "a.mid"), os.path.join(d, "b.mid")
            with open(a, "wb") as f:
                f.write(source)
            with open(b, "wb") as f:
                f.write(result)
            report = player_compare.Report()
            player_compare.compare(smf_read.read_smf(a), smf_read.read_smf(b), report)
            return set(report.categories()), report.render()

    def check(self, source, result, want):
        got, lines = self.categories(source, result)
        self.assertEqual(got, set(want), "\n".join(lines))

    def test_restrike(self):
        # Three strikes of one key, one release: each note sounds until the next strike.
        src = smf(1, 96, [conductor(), Track().name(0, b"Harp").add(0, b"\x90\x40\x64").add(96, b"\x90\x40\x64")
                          .add(192, b"\x90\x40\x64").add(384, b"\x80\x40\x40")])
        same = smf(1, 192, [conductor(), Track().name(0, b"Harp").note(0, 192, 0x40).note(192, 192, 0x40)
                            .note(384, 384, 0x40)])
        # The repair that ends the first strike at the next note of the channel (a grace note).
        cut = smf(1, 192, [conductor(), Track().name(0, b"Harp").note(0, 24, 0x40).note(24, 24, 0x43, velocity=1)
                           .note(192, 192, 0x40).note(384, 384, 0x40)])
        self.check(src, same, [])
        self.check(src, cut, ["cut", "extra-note"])

    def test_release_in_another_track_and_doubled_notes(self):
        # A note-off in another track ends the note; of two same-instant strikes the first
        # release ends the sound.
        src = smf(1, 96, [conductor(), Track().name(0, b"A").add(0, b"\x90\x3C\x64").add(0, b"\x90\x3E\x64")
                          .add(96, b"\x80\x3E\x40"),
                          Track().name(0, b"B").add(48, b"\x80\x3C\x40").add(0, b"\x90\x3E\x64").add(192, b"\x80\x3E\x40")])
        good = smf(0, 192, [Track().name(0, b"Song").tempo(0, 500000).meta(0, 0x58, bytes([4, 2, 24, 8]))
                            .name(0, b"A").name(0, b"B").note(0, 96, 0x3C).note(0, 192, 0x3E)])
        late = smf(0, 192, [Track().name(0, b"Song").tempo(0, 500000).meta(0, 0x58, bytes([4, 2, 24, 8]))
                            .name(0, b"A").name(0, b"B").note(0, 384, 0x3C).note(0, 384, 0x3E)])
        self.check(src, good, [])
        self.check(src, late, ["held"])

    def test_time_and_tempo(self):
        src = smf(1, 480, [conductor(micros=500001), Track().name(0, b"P").note(1, 479, 60)])
        # 1 tick of 480 is 0.4 of a result tick: on the grid either way, within half a tick.
        self.check(src, smf(1, 192, [conductor(micros=500001), Track().name(0, b"P").note(0, 192, 60)]), [])
        self.check(src, smf(1, 192, [conductor(micros=500000), Track().name(0, b"P").note(0, 192, 60)]), ["tempo"])
        self.check(src, smf(1, 192, [conductor(micros=500001), Track().name(0, b"P").note(1, 191, 60)]), ["timing"])

    def test_channel_state_order(self):
        # Two programs one source tick apart in two tracks: the later one stays in force.
        src = smf(1, 480, [conductor(), Track().name(0, b"X").add(101, b"\xC0\x05").note(200, 100, 60),
                           Track().name(0, b"Y").add(100, b"\xC0\x07").add(200, b"\xE0\x00\x40").add(201, b"\xE0\x01\x40")])
        # Y's program written first (in time's order): program 5 is in force.
        good = smf(1, 192, [conductor(), Track().name(0, b"Y").add(40, b"\xC0\x07").add(80, b"\xE0\x00\x40")
                            .add(80, b"\xE0\x01\x40"), Track().name(0, b"X").add(40, b"\xC0\x05").note(80, 40, 60)])
        # In the tracks' order, program 7 stays in force; the later bend is taken for a duplicate.
        bad = smf(1, 192, [conductor(), Track().name(0, b"X").add(40, b"\xC0\x05").note(80, 40, 60),
                           Track().name(0, b"Y").add(40, b"\xC0\x07").add(80, b"\xE0\x00\x40")])
        self.check(src, good, [])
        got, _ = self.categories(src, bad)
        self.assertIn("order", got)

    def test_grid_allowances(self):
        # Volume 50 held for one source tick of 480 (less than a result tick) may vanish or stay;
        # a note of two source ticks may begin and end on one result tick.
        src = smf(1, 480, [conductor(), Track().name(0, b"P").add(0, b"\xB0\x07\x64").add(100, b"\xB0\x07\x32")
                           .add(101, b"\xB0\x07\x64").note(200, 2, 60).note(400, 480, 62)])
        gone = smf(1, 192, [conductor(), Track().name(0, b"P").add(0, b"\xB0\x07\x64").note(80, 0, 60).note(160, 192, 62)])
        kept = smf(1, 192, [conductor(), Track().name(0, b"P").add(0, b"\xB0\x07\x64").add(40, b"\xB0\x07\x32")
                            .add(40, b"\xB0\x07\x64").note(80, 1, 60).note(160, 192, 62)])
        # Held on for a result tick, it is the source's no longer.
        held = smf(1, 192, [conductor(), Track().name(0, b"P").add(0, b"\xB0\x07\x64").add(40, b"\xB0\x07\x32")
                            .add(42, b"\xB0\x07\x64").note(80, 1, 60).note(160, 192, 62)])
        self.check(src, gone, [])
        self.check(src, kept, [])
        got, _ = self.categories(src, held)
        self.assertEqual(got, {"timing"})

    def test_names_meter_prefix(self):
        src = smf(1, 96, [conductor(sig=(7, 3, 36, 8)), Track().name(0, b"PART GUITAR").meta(0, 0x20, b"\x02")
                          .name(96, b"Verse name").add(0, b"\x92\x40\x64").add(96, b"\x82\x40\x40")])
        good = smf(1, 192, [conductor(sig=(7, 3, 36, 8)), Track().name(0, b"PART GUITAR").meta(0, 0x20, b"\x02")
                            .name(192, b"Verse name").add(0, b"\x92\x40\x64").add(192, b"\x82\x40\x40")])
        bad = smf(1, 192, [conductor(sig=(7, 3, 24, 8)), Track().name(0, b"PART GUITA").name(0, b"Verse name")
                           .add(0, b"\x92\x40\x64").add(192, b"\x82\x40\x40")])
        self.check(src, good, [])
        self.check(src, bad, ["names", "timing", "meter", "prefix"])


if __name__ == "__main__":
    unittest.main()
