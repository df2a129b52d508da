#!/usr/bin/env python3
"""Gives an Open-PSA model log-normal deviates: every basic event whose probability is a
float of at most 0.05 gets a lognormal-deviate with that mean, an error factor of 2, 3, 5
or 10 (in turn, by the event's place in the file) and the level 0.95. Larger probabilities
stay constant, so that no draw comes near 1.

usage: make-uncertain.py IN.xml OUT.xml"""
import re
import sys

FACTORS = [2, 3, 5, 10]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    text = open(sys.argv[1], encoding="utf-8").read()
    count = [0]

    def replace(match):
        head, value, tail = match.group(1), match.group(2), match.group(3)
        if float(value) > 0.05:
            return match.group(0)
        factor = FACTORS[count[0] % len(FACTORS)]
        count[0] += 1
        return (f'{head}<lognormal-deviate><float value="{value}"/>'
                f'<float value="{factor}"/><float value="0.95"/></lognormal-deviate>{tail}')

    pattern = re.compile(r'(<define-basic-event[^>]*>\s*)<float value="([^"]+)"\s*/>'
                         r'(\s*</define-basic-event>)')
    text = pattern.sub(replace, text)
    open(sys.argv[2], "w", encoding="utf-8").write(text)
    print(f"{sys.argv[2]}: {count[0]} deviates", file=sys.stderr)


if __name__ == "__main__":
    main()
