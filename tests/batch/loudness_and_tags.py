"""Loudness targets, ReplayGain and tags of korvanto-batch's audio results, read back with tools
that share no code with it: ffmpeg's ebur128 filter measures, and mutagen, ffprobe, metaflac,
vorbiscomment, opusinfo and id3v2 read the tags.

Usage: loudness_and_tags.py --batch KORVANTO_BATCH --corpus CORPUS_DIR
"""
import argparse
import hashlib
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
AUDIO_SONGS = HERE.parent / "corpus_bytes" / "audio-songs.txt"
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
FORMATS = ("wav", "aiff", "flac", "ogg", "opus", "mp3")
TARGET = -16.0
CEILING = -1.0
# The tools print text in the locale's character set; the test may run where no LANG is set.
ENV = dict(os.environ, LC_ALL="C.UTF-8")

ARGS = None


def run(cmd, **kw):
    return subprocess.run(cmd, env=ENV, capture_output=True, text=True, **kw)


def batch(fmt, sources, out, *extra):
    cmd = [ARGS.batch, "-f", fmt, "-o", str(out), "-w", "-q", "--soundfont", SOUNDFONT, *extra, *map(str, sources)]
    done = run(cmd)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} failed: {done.stderr}")


def ebur128(path):
    """Integrated loudness (LUFS), true peak and sample peak (dBFS) as ffmpeg measures them."""
    done = run(["ffmpeg", "-hide_banner", "-nostats", "-i", str(path), "-af", "ebur128=peak=true+sample",
                "-f", "null", "-"])
    text = done.stderr[done.stderr.rfind("Summary:"):]
    loudness = float(re.search(r"I:\s+(-?[\d.]+|-inf) LUFS", text).group(1))
    peaks = re.findall(r"Peak:\s+(-?[\d.]+|-inf) dBFS", text)
    sample, true = (float(p) for p in peaks)
    return loudness, true, sample


# Below this, ffmpeg finds no loudness: the render is silent.
SILENT = -69.0


def corpus_songs(count):
    songs = []
    for line in AUDIO_SONGS.read_text().splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            path = Path(ARGS.corpus) / line
            if path.is_file():
                songs.append(path)
    return songs[:count]


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def song_bytes(title, copyright):
    """A format 1 song of a few piano notes, named title, with copyright in its first track."""
    def meta(kind, data):
        return b"\x00\xff" + bytes([kind]) + vlq(len(data)) + data
    conductor = meta(3, title.encode()) + meta(2, copyright.encode()) + b"\x00\xff\x51\x03\x07\xa1\x20\x00\xff\x2f\x00"
    notes = b"\x00\xc0\x00"
    for n in (60, 64, 67, 72):
        notes += b"\x00\x90" + bytes([n, 100]) + vlq(240) + b"\x80" + bytes([n, 0])
    notes += b"\x00\xff\x2f\x00"
    chunks = b"".join(b"MTrk" + struct.pack(">I", len(t)) + t for t in (conductor, notes))
    return b"MThd" + struct.pack(">IHHH", 6, 1, 2, 96) + chunks


def mutagen_tags(path):
    """The tags as mutagen reads them, keys in lower case, ID3 frames by their names."""
    script = (
        "import sys, mutagen\n"
        "f = mutagen.File(sys.argv[1])\n"
        "for k, v in (f.tags.items() if f.tags else []):\n"
        "    text = v.text if hasattr(v, 'text') else v\n"
        "    print(k.lower() + '\\t' + '\\x1f'.join(map(str, text)))\n")
    done = run(["/usr/bin/python3", "-c", script, str(path)])
    assert done.returncode == 0, done.stderr
    return dict(line.split("\t", 1) for line in done.stdout.splitlines() if "\t" in line)


def ffprobe_tags(path):
    """The container's tags as ffprobe reads them, then the stream's (where Ogg keeps them)."""
    tags = {}
    for entries in ("format_tags", "stream_tags"):
        done = run(["ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=noprint_wrappers=1",
                    str(path)])
        assert done.returncode == 0, done.stderr
        for line in done.stdout.splitlines():
            if line.startswith("TAG:") and "=" in line:
                key, value = line[4:].split("=", 1)
                tags.setdefault(key.lower(), value)
    return tags


def replaygain_read(path, fmt):
    """(track gain in dB, peak) as each format's own tool reads them."""
    if fmt == "flac":
        text = run(["metaflac", "--export-tags-to=-", str(path)]).stdout
    elif fmt == "ogg":
        text = run(["vorbiscomment", "-l", str(path)]).stdout
    elif fmt == "opus":
        text = run(["opusinfo", str(path)]).stdout
        steps = int(re.search(r"R128_TRACK_GAIN=(-?\d+)", text).group(1))
        return steps / 256.0, None
    elif fmt == "mp3":
        text = run(["id3v2", "-l", str(path)]).stdout
        gain = float(re.search(r"\(REPLAYGAIN_TRACK_GAIN\): (-?[\d.]+) dB", text).group(1))
        peak = float(re.search(r"\(REPLAYGAIN_TRACK_PEAK\): ([\d.]+)", text).group(1))
        return gain, peak
    else:
        tags = mutagen_tags(path)
        return (float(tags["txxx:replaygain_track_gain"].split()[0]), float(tags["txxx:replaygain_track_peak"]))
    gain = float(re.search(r"REPLAYGAIN_TRACK_GAIN=(-?[\d.]+) dB", text).group(1))
    peak = float(re.search(r"REPLAYGAIN_TRACK_PEAK=([\d.]+)", text).group(1))
    return gain, peak


def lame_header_gain(path):
    """The radio gain of an MP3's LAME info frame in dB, and whether the frame's CRC holds."""
    data = Path(path).read_bytes()
    start = 0
    if data[:3] == b"ID3":
        size = 0
        for b in data[6:10]:
            size = (size << 7) | (b & 0x7F)
        start = 10 + size
    frame = data[start:start + 192]
    lame = frame.find(b"LAME")
    field = int.from_bytes(frame[lame + 15:lame + 17], "big")
    assert field >> 13 == 1, "no radio gain"
    gain = (field & 0x1FF) / 10.0 * (-1 if field & 0x200 else 1)
    crc = 0
    for b in frame[:190]:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return gain, crc == int.from_bytes(frame[190:192], "big")


def sums(folder):
    return {p.name: hashlib.sha256(p.read_bytes()).hexdigest() for p in sorted(Path(folder).iterdir())}


class Loudness(unittest.TestCase):
    def test_ten_corpus_songs_reach_the_target_under_the_true_peak_ceiling(self):
        songs = corpus_songs(100)
        with tempfile.TemporaryDirectory() as out:
            batch("wav", songs, out, "--loudness", str(TARGET), "-j", "4")
            results = sorted(Path(out).glob("*.wav"))
            self.assertEqual(len(results), len(songs))
            measured = [(path, *ebur128(path)) for path in results]
            sounding = [m for m in measured if m[1] > SILENT]
            self.assertGreaterEqual(len(sounding), 10, "fewer than ten songs of the list sound")
            for path, loudness, true, _ in measured:
                with self.subTest(song=path.name):
                    if loudness <= SILENT:
                        # Silence has no loudness: it is left as it is, not raised to noise.
                        self.assertEqual(true, float("-inf"))
                        continue
                    self.assertLessEqual(true, CEILING + 0.05, "true peak over the ceiling")
                    if true < CEILING - 0.3:
                        # Nothing held it back: it must be at the target.
                        self.assertAlmostEqual(loudness, TARGET, delta=0.5)
                    else:
                        # The ceiling held it; never louder than asked.
                        self.assertLessEqual(loudness, TARGET + 0.5)

    def test_every_format_reaches_the_target_and_two_runs_and_eight_jobs_give_the_same_bytes(self):
        songs = corpus_songs(4)
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            for fmt in FORMATS:
                batch(fmt, songs, a, "--loudness", "-20", "-j", "1")
                batch(fmt, songs, b, "--loudness", "-20", "-j", "8")
            self.assertEqual(sums(a), sums(b))
            for path in sorted(Path(a).iterdir()):
                with self.subTest(result=path.name):
                    loudness, true, _ = ebur128(path)
                    if loudness <= SILENT:
                        continue
                    # The lossy codecs move the level and the peaks a little.
                    self.assertAlmostEqual(loudness, -20.0, delta=0.5)
                    self.assertLessEqual(true, CEILING + 0.5)

    def test_replaygain_tags_agree_with_an_independent_measurement(self):
        songs = corpus_songs(4)
        with tempfile.TemporaryDirectory() as out:
            for fmt in FORMATS:
                batch(fmt, songs, out)
            for path in sorted(Path(out).iterdir()):
                fmt = path.suffix[1:]
                with self.subTest(result=path.name):
                    loudness, _, sample = ebur128(path)
                    if loudness <= SILENT:
                        # No loudness, no gain: a player leaves it alone.
                        self.assertFalse([k for k in mutagen_tags(path) if "replaygain" in k or "r128" in k])
                        continue
                    gain, peak = replaygain_read(path, fmt)
                    reference = -23.0 if fmt == "opus" else -18.0
                    self.assertAlmostEqual(gain, reference - loudness, delta=0.5)
                    if fmt == "mp3":
                        # Players that read no ID3 find it in the LAME header.
                        header_gain, crc_holds = lame_header_gain(path)
                        self.assertTrue(crc_holds, "the LAME tag's CRC no longer matches")
                        self.assertAlmostEqual(header_gain, gain, delta=0.051)
                    if peak is not None:
                        # The peak is the sound's before it is encoded: a lossless file keeps it,
                        # a lossy codec moves its peaks a little.
                        lossless = fmt in ("wav", "aiff", "flac")
                        self.assertAlmostEqual(20 * math.log10(peak), sample, delta=0.1 if lossless else 1.0)


class Tags(unittest.TestCase):
    TITLE = "Sävel № 3 – 日本"
    COPYRIGHT = "(C) 1998 Jürgen Müller"

    def test_every_format_carries_title_artist_copyright_and_the_program_alone(self):
        with tempfile.TemporaryDirectory() as src, tempfile.TemporaryDirectory() as out:
            song = Path(src) / "song.mid"
            song.write_bytes(song_bytes(self.TITLE, self.COPYRIGHT))
            for fmt in FORMATS:
                batch(fmt, [song], out, "--rate", "22050")
            for fmt in FORMATS:
                path = Path(out) / f"song.{fmt}"
                with self.subTest(format=fmt):
                    tags = mutagen_tags(path)
                    if fmt in ("flac", "ogg", "opus"):
                        self.assertEqual(tags.get("title"), self.TITLE)
                        self.assertEqual(tags.get("artist"), "Jürgen Müller")
                        self.assertEqual(tags.get("copyright"), self.COPYRIGHT)
                        self.assertEqual(tags.get("encoder"), "Korvanto 1.0.2")
                    else:
                        self.assertEqual(tags.get("tit2"), self.TITLE)
                        self.assertEqual(tags.get("tpe1"), "Jürgen Müller")
                        self.assertEqual(tags.get("tcop"), self.COPYRIGHT)
                        self.assertEqual(tags.get("tsse"), "Korvanto 1.0.2")
                    probed = ffprobe_tags(path)
                    self.assertEqual(probed.get("title"), self.TITLE, probed)
                    self.assertEqual(probed.get("artist"), "Jürgen Müller", probed)
                    self.assertEqual(probed.get("copyright"), self.COPYRIGHT, probed)
                    self.assertIn("Korvanto 1.0.2", probed.values())
                    everything = " ".join(list(tags.values()) + list(probed.values())).lower()
                    self.assertNotIn("libsndfile", everything)
            # The Opus header names the render's rate, not the codec's 48 kHz.
            info = run(["opusinfo", str(Path(out) / "song.opus")]).stdout
            self.assertIn("Original sample rate: 22050 Hz", info)
            # id3v2 (id3lib) reads ID3v2.3 only.
            listing = run(["id3v2", "-l", str(Path(out) / "song.mp3")]).stdout
            self.assertIn("TIT2 (Title/songname/content description): " + self.TITLE, listing)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--batch", required=True)
    parser.add_argument("--corpus", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
