"""Converts the MIDI corpus with korvanto-batch to every format and sums each result.

Every MIDI file of the corpus goes to format 0 and format 1; the songs in audio-songs.txt go to
each audio format as well, with its defaults and with other sound options (AUDIO_RUNS). A line of
the manifest is "RUN SUM SOURCE": the result's SHA-256,
or "no-result" when the file failed. Ogg (Vorbis and Opus) streams carry a serial number drawn at
random for each file, which each page repeats and its checksum covers: those two fields are
zeroed in every page before the sum, so that everything else in the file still counts.
"""
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
MANIFEST = HERE / "manifest.txt"
AUDIO_SONGS = HERE / "audio-songs.txt"
PACKAGES = HERE.parent / "oracle" / "corpus-packages.txt"
MIDI_FORMATS = ("midi0", "midi1")
AUDIO_FORMATS = ("aiff", "wav", "flac", "ogg", "opus", "mp3")
OGG_FORMATS = ("ogg", "opus")
# Each audio format with its defaults, and then the sound options that take other paths through
# the render and the encoders: (name in the manifest, format, options).
AUDIO_RUNS = [(f, f, []) for f in AUDIO_FORMATS] + [
    ("mp3-v2", "mp3", ["--mp3", "v2"]),
    ("mp3-cbr320-48k", "mp3", ["--mp3", "cbr320", "--rate", "48000"]),
    ("flac-24bit-96k", "flac", ["--bits", "24", "--rate", "96000"]),
    ("wav-24bit-normalised", "wav", ["--bits", "24", "--normalise"]),
    ("aiff-22k-dry", "aiff", ["--rate", "22050", "--no-reverb", "--no-chorus", "--gain", "0.5"]),
    ("ogg-q2", "ogg", ["--quality", "2"]),
    ("opus-q9", "opus", ["--quality", "9"]),
]
# The SoundFont every audio result is rendered with, so that the sums do not depend on which
# one the machine would choose first.
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
NO_RESULT = "no-result"


def listed(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def ogg_without_serials(data):
    """The stream with each page's serial number and checksum zeroed. Raises ValueError when
    the bytes are not a whole sequence of Ogg pages."""
    out = bytearray(data)
    at = 0
    while at < len(out):
        if out[at:at + 4] != b"OggS" or at + 27 > len(out):
            raise ValueError("no Ogg page at byte %d" % at)
        segments = out[at + 26]
        if at + 27 + segments > len(out):
            raise ValueError("Ogg page at byte %d is cut short" % at)
        body = sum(out[at + 27:at + 27 + segments])
        out[at + 14:at + 18] = b"\0\0\0\0"  # stream serial number
        out[at + 22:at + 26] = b"\0\0\0\0"  # page checksum, which covers the serial
        at += 27 + segments + body
    if at != len(out):
        raise ValueError("the last Ogg page runs past the end of the file")
    return bytes(out)


def result_sum(fmt, path):
    data = Path(path).read_bytes()
    if fmt in OGG_FORMATS:
        data = ogg_without_serials(data)
    return hashlib.sha256(data).hexdigest()


def run_batch(batch, fmt, options, sources, out_dir, work, jobs):
    """Converts sources (folders taken recursively, or files) to fmt in out_dir; returns the
    report's objects."""
    report = work / ("report-%s-%d.json" % (fmt, len(list(work.iterdir()))))
    args = [str(batch), "-f", fmt, "-o", str(out_dir), "-w", "-q", "-j", str(jobs), "--report", str(report)]
    if fmt in AUDIO_FORMATS:
        args += ["--soundfont", SOUNDFONT] + options
    else:
        args += ["-r"]
    args += [str(s) for s in sources]
    # A home of its own: nothing the user set can reach the run.
    env = dict(os.environ, HOME=str(work), XDG_CONFIG_HOME=str(work / "config"),
               XDG_DATA_HOME=str(work / "data"))
    run = subprocess.run(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode not in (0, 1):
        raise RuntimeError("%s exited with %d:\n%s" % (" ".join(args), run.returncode, run.stderr))
    with open(report, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def corpus_sums(batch, corpus, jobs):
    """The manifest's lines for this build: sorted, one per format and source."""
    corpus = Path(corpus).resolve()
    packages = listed(PACKAGES)
    songs = listed(AUDIO_SONGS)
    names = [Path(s).name for s in songs]
    if len(set(names)) != len(names):
        raise ValueError("two songs in %s share a file name" % AUDIO_SONGS.name)
    for p in packages:
        if not (corpus / p).is_dir():
            raise FileNotFoundError("the corpus has no folder %s" % (corpus / p))
    lines = []
    with tempfile.TemporaryDirectory(prefix="kv-corpus-bytes-") as tmp:
        work = Path(tmp)
        (work / "reports").mkdir()
        runs = [(f, f, [], [(corpus / p, [corpus / p]) for p in packages]) for f in MIDI_FORMATS]
        runs += [(name, f, options, [(corpus, [corpus / s for s in songs])]) for name, f, options in AUDIO_RUNS]
        for name, fmt, options, groups in runs:
            for base, sources in groups:
                out_dir = work / "out" / name / base.name
                records = run_batch(batch, fmt, options, sources, out_dir, work / "reports", jobs)
                for r in records:
                    source = os.path.relpath(r["source"], corpus)
                    converted = r["result"] == "converted" and r["output"]
                    digest = result_sum(fmt, r["output"]) if converted else NO_RESULT
                    lines.append("%s %s %s" % (name, digest, source))
                    if converted:
                        os.unlink(r["output"])
    return sorted(lines, key=lambda line: (line.split(" ", 2)[0], line.split(" ", 2)[2]))


def read_manifest(path=MANIFEST):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]


def write_manifest(lines, path=MANIFEST):
    with open(path, "w", encoding="utf-8") as f:
        f.write("# RUN SHA-256 SOURCE, written by tests/corpus_bytes/update_manifest.py\n")
        for line in lines:
            f.write(line + "\n")


def differences(expected, actual):
    """Human-readable lines, one per source whose result differs; empty when all match."""
    def keyed(lines):
        table = {}
        for line in lines:
            fmt, digest, source = line.split(" ", 2)
            table[(fmt, source)] = digest
        return table
    want, got = keyed(expected), keyed(actual)
    out = []
    for key in sorted(set(want) | set(got)):
        a, b = want.get(key, "absent"), got.get(key, "absent")
        if a != b:
            out.append("%s %s: manifest %s, this build %s" % (key[0], key[1], a, b))
    return out


def parse_args(argv, what):
    import argparse
    parser = argparse.ArgumentParser(description=what)
    parser.add_argument("--batch", required=True, help="the korvanto-batch to run")
    parser.add_argument("--corpus", required=True, help="the MIDI corpus folder (KV_MIDI_CORPUS_DIR)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--manifest", default=str(MANIFEST))
    return parser.parse_args(argv)


if __name__ == "__main__":
    sys.exit("run check.py or update_manifest.py")
