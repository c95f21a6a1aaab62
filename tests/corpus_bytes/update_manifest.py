#!/usr/bin/env python3
"""Writes the manifest of check.py from this build's results."""
import sys

import corpus_bytes as cb


def main(argv):
    args = cb.parse_args(argv, __doc__)
    lines = cb.corpus_sums(args.batch, args.corpus, args.jobs)
    cb.write_manifest(lines, args.manifest)
    print("%s: %d results" % (args.manifest, len(lines)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
