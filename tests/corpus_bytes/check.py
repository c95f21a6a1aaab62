#!/usr/bin/env python3
"""Fails when any result of this build differs in a byte from the manifest (see corpus_bytes.py).
update_manifest.py writes the manifest again where a change of results is meant."""
import sys

import corpus_bytes as cb


def main(argv):
    args = cb.parse_args(argv, __doc__)
    expected = cb.read_manifest(args.manifest)
    actual = cb.corpus_sums(args.batch, args.corpus, args.jobs)
    diff = cb.differences(expected, actual)
    for line in diff:
        print(line)
    print("%d results compared, %d differ" % (len(actual), len(diff)))
    return 1 if diff else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
