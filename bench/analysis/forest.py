#!/usr/bin/env python3
"""Writes shared-event forests: K random coherent fault trees over one pool of N basic
events, joined under an or-gate, the usual shape of a plant model whose support systems feed
several trains. Each model is written as an editor document (NAME.json) and as an Open-PSA
MEF model (NAME.xml) into one directory.

A tree is built bottom-up: each gate is an and-, or- or vote-gate over two to four distinct
children, a child being an earlier gate of the same tree (with probability 0.3) or an event
drawn from a window of the pool (a fraction W of it, starting at a random place, so trees
overlap in part or, with W = 1, draw from the whole pool). The tree's top is an and-gate
(with probability A) or an or-gate over its gates that no other gate uses. The top of the
model, r1, is an or-gate over the trees' tops. Trees under and-gates leave no event that
decides the top on its own, the hard case for a diagram.

Models are named forest-N-K-G-S (N events, K trees, G gates per tree, seed S, and A and W
from the seed unless given); the same arguments always give the same files. Each path
written is printed with the model's numbers of gates and events.

usage: forest.py [--out DIR] [--models N:K:G:S[:A:W],...]
"""

import argparse
import pathlib
import random
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from importlib import import_module  # noqa: E402

Model = import_module("scale-set").Model

# N from 150 to 400 and K from 12 to 40 (300 to 1,500 gates), plus a larger one of 60 trees
# (2,461 gates); A and W cycle with the seed, so about a third of the models have and-tops
# in most trees (the hardest for a diagram).
DEFAULT_MODELS = (
    "150:12:25:1,150:20:20:2,180:16:30:3,200:20:25:4,200:30:20:5,220:24:30:6,"
    "250:20:30:7,250:30:25:8,250:40:20:9,280:24:35:10,300:20:40:11,300:30:30:12,"
    "300:40:25:13,320:36:30:14,350:28:35:15,350:40:30:16,380:32:35:17,400:40:30:18,"
    "400:24:45:19,400:36:40:20,300:36:28:22,400:60:40:24"
)
AND_TOPS = (0.85, 0.7, 0.4)
WINDOWS = (1.0, 0.5, 1.0, 0.25)


def forest(events, trees, gates_per_tree, seed, and_top=None, window=None, share=0.3):
    and_top = AND_TOPS[seed % len(AND_TOPS)] if and_top is None else and_top
    window = WINDOWS[seed % len(WINDOWS)] if window is None else window
    rng = random.Random(seed)
    model = Model("forest-%d-%d-%d-%d" % (events, trees, gates_per_tree, seed))
    pool = [model.event("e%d" % i, round(10 ** rng.uniform(-4, -1.5), 8))
            for i in range(events)]
    width = max(8, int(events * window))
    tops = []
    for t in range(trees):
        start = rng.randrange(events)
        own = [pool[(start + i) % events] for i in range(width)]
        names, used = [], set()
        for g in range(gates_per_tree):
            kind = rng.choice(["and", "or", "or", "vote"])
            children = []
            for _ in range(2 + rng.randrange(3)):
                if g > 0 and rng.random() < share:
                    child = names[rng.randrange(g)]
                    used.add(child[1])
                    children.append(child)
                else:
                    children.append(rng.choice(own))
            children = list(dict.fromkeys(children))  # the MEF allows no repeated argument
            k = None
            if kind == "vote":
                if len(children) < 3:
                    kind = "or"
                else:
                    k = 2 + rng.randrange(len(children) - 2)
            names.append(model.gate("t%d_g%d" % (t, g), kind, children, k=k))
        free = [n for n in names if n[1] not in used]
        kind = "and" if rng.random() < and_top and len(free) > 1 else "or"
        tops.append(model.gate("t%d" % t, kind, free))
    model.gate("r1", "or", tops)
    return model


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", default="/tmp/quorvane-forests")
    parser.add_argument("--models", default=DEFAULT_MODELS)
    args = parser.parse_args()
    out = pathlib.Path(args.out)
    for item in (s for s in args.models.split(",") if s):
        fields = item.split(":")
        n, k, g, seed = (int(v) for v in fields[:4])
        extra = [float(v) for v in fields[4:6]]
        model = forest(n, k, g, seed, *extra)
        model.write(out)
        print(out / model.name, len(model.gates), len(model.events))


if __name__ == "__main__":
    main()
