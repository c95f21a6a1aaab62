#!/usr/bin/python3
"""Converts a group of MIDI files with korvanto-batch and compares every result with its source.

    run_oracle.py --batch PATH --group NAME --sources DIR --work DIR --expected FILE
                  [--formats 0,1] [--update]

For each file and each requested format the comparison (smf_compare) gives the categories in
which the result differs; besides its categories, "convert" means the file was not converted,
"refusal" that a file to be refused was converted or refused without naming the reason, and
"idempotent" that converting the result again with the same format changed its bytes. The expected-failure list FILE names, per file and format, the
categories in which today's converter is known to differ; the run fails when a file differs in
a category that is not listed, and when a listed category no longer differs ("now passes,
remove from list"), so the list cannot go stale. --update rewrites FILE from what was seen.

A group may hold a manifest.json beside its files: {"file": {"refuse": "regex"}} for files the
converter must refuse with a message that names the file and matches the expression.
"""

from __future__ import annotations

import argparse
import collections
import functools
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import player_compare  # noqa: E402
import smf_compare  # noqa: E402
import smf_read  # noqa: E402

MIDI_SUFFIXES = (".mid", ".midi", ".kar", ".smf")

# What each category checks, as the lists name it.
CATEGORY_CHECKS = {
    "tempo": "tempo from every chunk",
    "meter": "time signatures from every chunk",
    "meta": "every event kind kept",
    "placement": "events in their track",
    "sysex": "every event kind kept",
    "events": "channel messages kept",
    "names": "whole names",
    "names-merge": "names of merged tracks",
    "tracks": "every track",
    "convert": "file converted",
    "refusal": "refusal message",
    "format": "format of the result",
    "length": "song length",
    "hanging": "hanging notes closed a bar later",
    "notes": "every note kept",
    "result": "the result reads back",
    "idempotent": "a second conversion gives the same bytes",
    "heard": "as a player hears it (player_compare)",
}


# The first line of a report of AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer.
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak)Sanitizer|runtime error: ")

def check_of(category: str) -> str:
    return CATEGORY_CHECKS.get(category.split(":")[0], "?")


def collect(sources: str):
    files = []
    for root, _, names in os.walk(sources):
        for n in names:
            if n.lower().endswith(MIDI_SUFFIXES):
                files.append(os.path.relpath(os.path.join(root, n), sources))
    files.sort()
    if not files:
        return [], sources
    # Name files from their deepest common folder.
    common = os.path.commonpath([os.path.dirname(f) or "." for f in files]) if len(files) > 1 else os.path.dirname(files[0])
    base = os.path.join(sources, common) if common not in ("", ".") else sources
    return [os.path.relpath(os.path.join(sources, f), base) for f in files], base


def load_expected(path: str):
    """{(file, format): {category: reason}} and the raw lines, for --update to keep comments."""
    table = collections.defaultdict(dict)
    if not os.path.exists(path):
        return table
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            body, _, reason = line.partition("#")
            body = body.strip()
            if not body:
                continue
            parts = body.split()
            if len(parts) != 3:
                raise SystemExit(f"{path}:{number}: expected 'FILE FORMATS CATEGORIES  # reason'")
            name, formats, categories = parts
            for fmt in formats.split(","):
                for cat in categories.split(","):
                    table[(name, int(fmt))][cat] = reason.strip()
    return table


def write_expected(path: str, group: str, seen, old):
    lines = [
        f"# Known losses of today's converter in the group {group}, per file and result format.",
        "# FILE  FORMATS  CATEGORIES  # reason (what the category checks: its reason).",
        "# Remove a category (or the line) when the driver says it now passes.",
        "",
    ]
    by_file = collections.defaultdict(dict)
    example = {}
    for (name, fmt), cats in seen.items():
        if cats:
            by_file[name][fmt] = tuple(sorted(cats))
            for c, line in cats.items():
                example.setdefault((name, c), line)
    for name in sorted(by_file):
        # One line per distinct set of categories; formats that agree share a line.
        groups = collections.defaultdict(list)
        for fmt, cats in sorted(by_file[name].items()):
            groups[cats].append(fmt)
        for cats, fmts in groups.items():
            reasons = []
            for c in cats:
                r = old.get((name, fmts[0]), {}).get(c)
                if not r:
                    text = example.get((name, c), "")
                    text = text if len(text) <= 90 else text[:87] + "..."
                    r = f"checks {check_of(c)}: {text}" if text else f"checks {check_of(c)}"
                reasons.append(r)
            reason = " | ".join(dict.fromkeys(reasons))
            lines.append(f"{name}  {','.join(map(str, fmts))}  {','.join(cats)}  # {reason}")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def convert(batch: str, base: str, files, fmt: int, out_root: str):
    """Runs korvanto-batch once per source folder; returns {file: failure text or None}."""
    by_dir = collections.defaultdict(list)
    for f in files:
        by_dir[os.path.dirname(f)].append(f)
    failures = {}
    for d, group in sorted(by_dir.items()):
        out_dir = os.path.join(out_root, d)
        os.makedirs(out_dir, exist_ok=True)
        for f in group:
            stale = os.path.join(out_root, f)
            if os.path.exists(stale):
                os.remove(stale)
        paths = [os.path.join(base, f) for f in group]
        proc = subprocess.run([batch, "-f", f"midi{fmt}", "-o", out_dir, "-w", "-q", *paths],
                              capture_output=True, text=True, timeout=600, errors="replace")
        lines = proc.stderr.splitlines()
        for f, p in zip(group, paths):
            said = [ln for ln in lines if ln.startswith(p + ":") or ln.startswith("Korvanto:") and p in ln]
            failures[f] = "\n".join(said) if said else None
        if proc.returncode not in (0, 1):
            for f in group:
                failures[f] = (failures[f] or "") + f"\nkorvanto-batch ended with status {proc.returncode}"
        # A sanitizer's report ends the process with a status a normal run may have too: it
        # fails every file of the run, whatever the status says.
        crash = [ln for ln in lines if SANITIZER_REPORT.search(ln)]
        if crash:
            for f in group:
                failures[f] = (failures[f] or "") + f"\nkorvanto-batch crashed: {crash[0]}"
        # Engine messages that name no file go to every file of the run that has no result.
        loose = [ln for ln in lines if ln.startswith("Korvanto:")]
        for f in group:
            if not os.path.exists(os.path.join(out_root, f)) and loose and failures[f] is None:
                failures[f] = "\n".join(loose)
        # No result and not a word about it breaks the run's promise: say what the run printed.
        for f in group:
            if failures[f] is None and not os.path.exists(os.path.join(out_root, f)):
                tail = " | ".join(lines[-3:]) or "nothing"
                failures[f] = (f"no result and no line about it (status {proc.returncode}; "
                               f"the run's last words: {tail})")
    return failures


@functools.lru_cache(maxsize=None)
def read_source(path: str):
    return smf_read.read_smf(path)


def check_file(name, fmt, base, out_root, failure, manifest):
    """Returns ({category}, [lines]) for one file and format."""
    spec = manifest.get(name, {})
    source = os.path.join(base, name)
    result = os.path.join(out_root, name)
    if "refuse" in spec:
        if failure is None:
            return {"refusal"}, [f"refusal: converted, but the converter must refuse it ({spec['refuse']})"]
        # The message names the file; what it says after the name must give the reason.
        said = failure.replace(source, "")
        if not re.search(spec["refuse"], said) or source not in failure:
            return {"refusal"}, [f"refusal: message {failure!r} does not name the file and match /{spec['refuse']}/"]
        return set(), []
    if failure is not None or not os.path.exists(result):
        said = (failure or "no result file").replace(os.path.join(base, ""), "")
        return {"convert"}, [f"convert: {said}"]
    try:
        src = read_source(source)
    except smf_read.SmfError as err:
        return {"source"}, [f"source: the oracle cannot read it: {err}"]
    try:
        res = smf_read.read_smf(result)
    except smf_read.SmfError as err:
        return {"result"}, [f"result: unreadable: {err}"]
    report = smf_compare.Report(max_examples=3)
    for p in smf_compare.own_problems(src, res):
        report.add("result", p)
    smf_compare.compare(src, res, fmt, report)
    # The same pair as a synthesiser plays it: its categories are prefixed "heard:".
    heard = player_compare.Report(max_examples=3)
    player_compare.compare(src, res, heard)
    cats = set(report.categories()) | {f"heard:{c}" for c in heard.categories()}
    return cats, report.render() + [f"heard:{ln}" for ln in heard.render()]


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--batch", required=True)
    ap.add_argument("--group", required=True)
    ap.add_argument("--sources", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--expected", required=True)
    ap.add_argument("--formats", default="0,1")
    ap.add_argument("--update", action="store_true", help="rewrite the expected-failure list from this run")
    ap.add_argument("--verbose", action="store_true", help="print the differences of expected failures too")
    args = ap.parse_args(argv)

    files, base = collect(args.sources)
    if not files:
        print(f"{args.group}: no MIDI files under {args.sources}")
        return 1
    manifest = {}
    manifest_path = os.path.join(base, "manifest.json")
    if os.path.exists(manifest_path):
        with open(manifest_path, encoding="utf-8") as f:
            manifest = json.load(f)
    expected = load_expected(args.expected)
    formats = [int(x) for x in args.formats.split(",")]

    seen = {}
    problems = []
    tally = collections.Counter()
    clean = 0
    for fmt in formats:
        out_root = os.path.join(args.work, f"midi{fmt}")
        failures = convert(args.batch, base, files, fmt, out_root)
        # Converting a result again with the same format gives the same bytes.
        again_root = os.path.join(args.work, f"midi{fmt}-again")
        made = [f for f in files if failures[f] is None and os.path.exists(os.path.join(out_root, f))]
        again = convert(args.batch, out_root, made, fmt, again_root) if made else {}
        for name in files:
            cats, lines = check_file(name, fmt, base, out_root, failures[name], manifest)
            if name in again and "refuse" not in manifest.get(name, {}):
                first = os.path.join(out_root, name)
                second = os.path.join(again_root, name)
                if again[name] is not None or not os.path.exists(second):
                    cats.add("idempotent")
                    lines.append(f"idempotent: the result does not convert again: {again[name] or 'no file'}")
                else:
                    with open(first, "rb") as a, open(second, "rb") as b:
                        x, y = a.read(), b.read()
                    if x != y:
                        at = next((i for i in range(min(len(x), len(y))) if x[i] != y[i]), min(len(x), len(y)))
                        cats.add("idempotent")
                        lines.append(f"idempotent: a second conversion differs from byte {at} "
                                     f"({len(x)} bytes, then {len(y)})")
            seen[(name, fmt)] = {c: next((ln[len(c) + 2:] for ln in lines if ln.startswith(c + ":")), "")
                                 for c in cats}
            for c in cats:
                tally[(fmt, c)] += 1
            listed = expected.get((name, fmt), {})
            new = sorted(cats - set(listed))
            gone = sorted(set(listed) - cats)
            if not cats:
                clean += 1
            if new or gone:
                problems.append((name, fmt))
                print(f"FAIL {name} (format {fmt})")
                for c in new:
                    print(f"  new difference in {c}:")
                    for ln in lines:
                        if ln.startswith(c + ":"):
                            print(f"    {ln}")
                for c in gone:
                    print(f"  {c}: now passes, remove from list ({listed[c]})")
            elif cats:
                print(f"known {name} (format {fmt}): {', '.join(sorted(cats))}")
                if args.verbose:
                    for ln in lines:
                        print(f"    {ln}")
            else:
                print(f"ok   {name} (format {fmt})")
    # Entries for files that are no longer in the group are stale too.
    for (name, fmt) in expected:
        if name not in files and fmt in formats:
            problems.append((name, fmt))
            print(f"FAIL {name} (format {fmt}): listed, but no such file in the group; remove from list")

    print(f"\n{args.group}: {len(files)} files x {len(formats)} formats; {clean} results hold their source")
    for (fmt, cat), n in sorted(tally.items()):
        print(f"  format {fmt}: {n} file(s) differ in {cat}")
    if args.update:
        write_expected(args.expected, args.group, seen, expected)
        print(f"wrote {args.expected}")
        return 0
    if problems:
        print(f"{len(problems)} file/format pair(s) disagree with {args.expected}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
