#!/usr/bin/env python3
"""Writes the scale set of fault trees, each as an editor document (NAME.json) and as an
Open-PSA MEF model (NAME.xml), into one directory.

Shapes (the top gate is r1 in every model):
  or-N          an or-gate over N basic events
  or-and-N      an or-gate over N and-gates of two events each
  chain-N       N nested or-gates, each over one event and the next gate
  copies-T-K    K renamed copies of the Aralia tree T under one or-gate
  random-S      several random coherent trees (gates over events and earlier gates, so
                sub-trees are shared) over one pool of 200 events under an or-gate

Event probabilities are fixed functions of the event's number, so every run writes the same
files.

usage: scale-set.py [--out DIR] [--aralia DIR] [--sizes N,...] [--chain N]
                    [--copies TREE:K,...] [--random SEED:TREES:GATES,...]
"""

import argparse
import json
import pathlib
import random
import xml.etree.ElementTree as ElementTree
from xml.sax.saxutils import quoteattr

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The shared folder next to the repository (or next to the folder of its worktrees).
SHARED = next((p / "shared" for p in (ROOT.parent, ROOT.parent.parent) if (p / "shared").is_dir()),
              ROOT.parent / "shared")


class Model:
    """Gates (name -> (kind, k, children)) and events (name -> probability); children are
    ('gate' | 'event', name)."""

    def __init__(self, name):
        self.name = name
        self.gates = {}
        self.events = {}

    def event(self, name, p):
        self.events.setdefault(name, p)
        return ("event", name)

    def gate(self, name, kind, children, k=None):
        self.gates[name] = (kind, k, list(children))
        return ("gate", name)

    def write(self, directory):
        directory.mkdir(parents=True, exist_ok=True)
        nodes, edges = [], []
        for name, (kind, k, children) in self.gates.items():
            data = {"eventSn": name, "eventDescription": name}
            if kind == "vote":
                data["k"] = k
            nodes.append({"id": name, "type": kind + "-gate", "data": data})
            for _, child in children:
                edges.append({"source": name, "target": child})
        for name, p in self.events.items():
            nodes.append({"id": name, "type": "basic-event",
                          "data": {"eventSn": name, "eventDescription": name,
                                   "unavailability": p}})
        with open(directory / (self.name + ".json"), "w", encoding="utf-8") as out:
            json.dump({"nodes": nodes, "edges": edges}, out, separators=(",", ":"))

        mef = {"and": "and", "or": "or", "vote": "atleast"}
        with open(directory / (self.name + ".xml"), "w", encoding="utf-8") as out:
            out.write('<?xml version="1.0"?>\n<opsa-mef>\n')
            out.write("<define-fault-tree name=%s>\n" % quoteattr(self.name))
            for name, (kind, k, children) in self.gates.items():
                # The MEF wants two or more arguments and 1 < min < n: other votes are
                # written as the and/or they equal, one argument as a plain reference.
                if kind == "vote":
                    kind = "or" if k <= 1 else "and" if k >= len(children) else kind
                refs = "".join("<%s name=%s/>\n" % ("gate" if role == "gate" else "basic-event",
                                                    quoteattr(child)) for role, child in children)
                out.write("<define-gate name=%s>\n" % quoteattr(name))
                if len(children) == 1:
                    out.write(refs)
                elif kind == "vote":
                    out.write("<atleast min=\"%d\">\n%s</atleast>\n" % (k, refs))
                else:
                    out.write("<%s>\n%s</%s>\n" % (mef[kind], refs, mef[kind]))
                out.write("</define-gate>\n")
            out.write("</define-fault-tree>\n<model-data>\n")
            for name, p in self.events.items():
                out.write("<define-basic-event name=%s>\n<float value=\"%r\"/>\n"
                          "</define-basic-event>\n" % (quoteattr(name), p))
            out.write("</model-data>\n</opsa-mef>\n")


def probability(i):
    return round(0.001 + 0.009 * ((i * 7919) % 1000) / 1000.0, 9)


def or_of_events(n):
    model = Model("or-%d" % n)
    model.gate("r1", "or", [model.event("e%d" % i, probability(i)) for i in range(n)])
    return model


def or_of_ands(n):
    model = Model("or-and-%d" % n)
    terms = []
    for i in range(n):
        terms.append(model.gate("g%d" % i, "and", [model.event("a%d" % i, probability(2 * i)),
                                                   model.event("b%d" % i, probability(2 * i + 1))]))
    model.gate("r1", "or", terms)
    return model


def chain(n):
    model = Model("chain-%d" % n)
    for i in range(n):
        name = "r1" if i == 0 else "g%d" % i
        children = [model.event("e%d" % i, probability(i))]
        children.append(("gate", "g%d" % (i + 1)) if i + 1 < n else
                        model.event("e%d" % n, probability(n)))
        model.gate(name, "or", children)
    return model


def read_mef(path):
    """Gates and events of an Aralia MEF model: only and/or/atleast and single references
    (passed through as a one-input or) occur in the coherent trees."""
    model = Model(path.stem)
    probabilities = {}
    root = ElementTree.parse(path).getroot()
    for event in root.iter("define-basic-event"):
        value = event.find("float")
        probabilities[event.get("name")] = float(value.get("value")) if value is not None else 0.0
    for gate in root.iter("define-gate"):
        formula = gate[0]
        if formula.tag in ("gate", "basic-event", "event"):
            kind, k, args = "or", None, [formula]
        elif formula.tag == "atleast":
            kind, k, args = "vote", int(formula.get("min")), list(formula)
        elif formula.tag in ("and", "or"):
            kind, k, args = formula.tag, None, list(formula)
        else:
            raise SystemExit("%s: gate %s has a %s formula, not supported here"
                             % (path, gate.get("name"), formula.tag))
        children = []
        for arg in args:
            if arg.tag == "gate":
                children.append(("gate", arg.get("name")))
            else:
                children.append(("event", arg.get("name")))
        model.gates[gate.get("name")] = (kind, k, children)
    for kind, k, children in model.gates.values():
        for role, name in children:
            if role == "event":
                model.events.setdefault(name, probabilities.get(name, 0.0))
    return model


def copies(aralia, tree, k):
    source = read_mef(aralia / (tree + ".xml"))
    model = Model("copies-%s-%d" % (tree, k))
    tops = []
    for c in range(k):
        rename = lambda name: "%s_c%d" % (name, c)
        for name, (kind, threshold, children) in source.gates.items():
            model.gates[rename(name)] = (kind, threshold,
                                         [(role, rename(child)) for role, child in children])
        for name, p in source.events.items():
            model.events[rename(name)] = p
        tops.append(("gate", rename("r1")))
    model.gate("r1", "or", tops)
    return model


def random_shared(seed, trees, gates_per_tree, pool=200):
    """Each tree: gates built bottom-up, each over one to three distinct children, a child
    being an earlier gate of the same tree with probability 1/3 and otherwise a random event
    of the shared pool; its top is an or- or and-gate over the gates no other gate uses."""
    rng = random.Random(seed)
    model = Model("random-%d" % seed)
    events = [model.event("x%d" % i, round(0.001 + 0.009 * rng.random(), 6)) for i in range(pool)]
    tops = []
    for t in range(trees):
        names, used = [], set()
        for g in range(gates_per_tree):
            kind = rng.choice(["and", "or", "vote", "or"])
            children = []
            for _ in range(1 + rng.randrange(3)):
                if g > 0 and rng.randrange(3) == 0:
                    child = names[rng.randrange(g)]
                    used.add(child)
                    children.append(("gate", child))
                else:
                    children.append(events[rng.randrange(pool)])
            children = list(dict.fromkeys(children))  # the MEF allows no repeated argument
            name = "t%d_g%d" % (t, g)
            model.gate(name, kind, children,
                       k=1 + rng.randrange(len(children)) if kind == "vote" else None)
            names.append(name)
        top_kind = "or" if rng.randrange(2) else "and"
        tops.append(model.gate("t%d" % t, top_kind,
                               [("gate", n) for n in names if n not in used]))
    model.gate("r1", "or", tops)
    return model


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", default="/tmp/quorvane-scale-set")
    parser.add_argument("--aralia", default=str(SHARED / "benchmarks" / "aralia"))
    parser.add_argument("--sizes", default="1000,10000,50000,100000")
    parser.add_argument("--chain", type=int, default=200000)
    parser.add_argument("--copies", default="das9207:16")
    parser.add_argument("--random", default="3:8:60,4:8:80,5:10:80,6:12:80,7:10:80,8:10:80,9:12:80")
    args = parser.parse_args()
    out = pathlib.Path(args.out)

    models = []
    for n in (int(s) for s in args.sizes.split(",") if s):
        models += [or_of_events(n), or_of_ands(n)]
    if args.chain:
        models.append(chain(args.chain))
    for item in (s for s in args.copies.split(",") if s):
        tree, k = item.split(":")
        models.append(copies(pathlib.Path(args.aralia), tree, int(k)))
    for item in (s for s in args.random.split(",") if s):
        seed, trees, gates = (int(v) for v in item.split(":"))
        models.append(random_shared(seed, trees, gates))
    for model in models:
        model.write(out)
        print(out / model.name)


if __name__ == "__main__":
    main()
