#!/usr/bin/env python3
"""Full analysis of quorvane-analyze against SCRAM on the Aralia trees, side by side.

For every tree that SCRAM (`scram --bdd --probability true --importance true -l 1000`)
finishes within the time limit, both programs run once, one after the other, and the table
shows wall time and peak RSS of each with their ratios, quorvane-analyze's peak RSS above a
run on a tiny tree against the size of the JSON it wrote, and whether the top-event
probability and every event's Birnbaum (SCRAM's MIF) and criticality (CIF) importance agree
to SCRAM's printed precision (6 significant digits).

usage: quantities-vs-scram.py [--analyze PATH] [--trees DIR] [--timeout S] [--our-timeout S]
                             [TREE...]
"""

import argparse
import json
import os
import pathlib
import signal
import subprocess
import tempfile
import xml.etree.ElementTree as ElementTree

ROOT = pathlib.Path(__file__).resolve().parents[2]


def timed(command, stdout_path, timeout):
    """Runs command under /usr/bin/time; returns (seconds, peak KiB, failure text or None),
    or None on timeout."""
    with open(stdout_path, "wb") as out, tempfile.NamedTemporaryFile("r") as stats:
        process = subprocess.Popen(["/usr/bin/time", "-o", stats.name, "-f", "%e %M"] + command,
                                   stdout=out, stderr=subprocess.PIPE, start_new_session=True)
        try:
            _, stderr = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)  # the timed program with its timer
            process.wait()
            return None
        seconds, kib = stats.read().split()[-2:]
        failure = stderr.decode(errors="replace").strip() if process.returncode else None
        return float(seconds), int(kib), failure


def scram_results(path):
    """P(top) text and {event: (MIF, CIF)} from a SCRAM report, streamed."""
    top, importance = None, {}
    for _, element in ElementTree.iterparse(path, events=("end",)):
        if element.tag == "sum-of-products" and top is None:
            top = element.get("probability")
        elif element.tag == "basic-event" and element.get("MIF") is not None:
            importance[element.get("name")] = (element.get("MIF"), element.get("CIF"))
        if element.tag in ("product", "sum-of-products", "importance"):
            element.clear()
    return top, importance


def our_results(path, top_gate):
    """P(top) and {event: (Birnbaum, criticality)} from quorvane-analyze's indented JSON,
    skipping the cut-set list without loading it."""
    kept, skipping = [], False
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            if skipping:
                skipping = not (line.startswith("    ]") and not line.startswith("     "))
                continue
            if line.startswith('    "minimalCutSets": ['):
                skipping = not line.rstrip().endswith("],")
                continue
            kept.append(line)
    data = json.loads("".join(kept))
    top = next(e["probability"] for e in data["eventProbabilities"] if e["eventSn"] == top_gate)
    birnbaum = {e["eventSn"]: e["importance"] for e in data["probabilityImportance"]}
    criticality = {e["eventSn"]: e["importance"] for e in data["criticalityImportance"]}
    return top, {name: (birnbaum[name], criticality.get(name)) for name in birnbaum}


def agrees(ours, printed):
    """Equal to SCRAM's 6-digit text, or within the rounding of that text."""
    if ours is None or printed is None:
        return False
    reference = float(printed)
    if "%.6g" % ours == printed:
        return True
    return abs(ours - reference) <= 5e-6 * abs(reference) + 1e-300


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--analyze", default=str(ROOT / "build" / "bin" / "quorvane-analyze"))
    parser.add_argument("--trees", default=str(ROOT.parent / "shared" / "benchmarks" / "aralia"))
    parser.add_argument("--timeout", type=float, default=60.0, help="SCRAM's time limit")
    parser.add_argument("--our-timeout", type=float, default=120.0)
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()

    trees = pathlib.Path(args.trees)
    names = args.names or sorted(p.stem for p in trees.glob("*.xml"))
    work = pathlib.Path(tempfile.mkdtemp(prefix="quantities-vs-scram-"))

    tiny = work / "tiny.json"
    tiny.write_text(json.dumps({"nodes": [
        {"id": "r1", "type": "or-gate"},
        {"id": "a", "type": "basic-event", "data": {"unavailability": 0.1}},
        {"id": "b", "type": "basic-event", "data": {"unavailability": 0.2}}],
        "edges": [{"source": "r1", "target": "a"}, {"source": "r1", "target": "b"}]}))
    _, tiny_kib, _ = timed([args.analyze, str(tiny)], work / "tiny.out", args.timeout)

    print("tiny-tree run of quorvane-analyze: %.1f MB peak RSS" % (tiny_kib / 1024))
    print()
    print("| tree | SCRAM s | ours s | time ratio | SCRAM MB | ours MB | RSS ratio "
          "| ours above tiny MB | JSON MB | above tiny ÷ JSON | P(top) SCRAM | P(top) ours "
          "| events | Birnbaum agree | criticality agree |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    skipped = []
    for name in names:
        scram_out = work / (name + ".xml")
        scram = timed(["scram", "--bdd", "--probability", "true", "--importance", "true",
                       "-l", "1000", "-o", str(scram_out), str(trees / (name + ".xml"))],
                      os.devnull, args.timeout)
        if scram is None:
            skipped.append(name)
            continue
        ours_out = work / (name + ".json")
        ours = timed([args.analyze, str(trees / (name + ".json"))], ours_out, args.our_timeout)
        if ours is None or ours[2] or scram[2]:
            print("| %s | %.2f | %s | | %.1f | | | | | | | | | | |" % (
                name, scram[0], "timed out" if ours is None else (ours[2] or scram[2]),
                scram[1] / 1024), flush=True)
            continue
        json_bytes = ours_out.stat().st_size

        scram_top, scram_importance = scram_results(scram_out)
        our_top, our_importance = our_results(ours_out, "r1")
        birnbaum_ok = sum(agrees(our_importance.get(e, (None, None))[0], v[0])
                          for e, v in scram_importance.items())
        criticality_ok = sum(agrees(our_importance.get(e, (None, None))[1], v[1])
                             for e, v in scram_importance.items())
        above = (ours[1] - tiny_kib) / 1024
        print("| %s | %.2f | %.2f | %.2f | %.1f | %.1f | %.2f | %.1f | %.1f | %.2f | %s | %.6g "
              "| %d | %d | %d |" % (
                  name, scram[0], ours[0], ours[0] / max(scram[0], 0.01), scram[1] / 1024,
                  ours[1] / 1024, ours[1] / scram[1], above, json_bytes / 2**20,
                  above * 2**20 / max(json_bytes, 1), scram_top, our_top,
                  len(scram_importance), birnbaum_ok, criticality_ok), flush=True)
        scram_out.unlink()
        ours_out.unlink()
    if skipped:
        print()
        print("SCRAM did not finish within %g s: %s" % (args.timeout, ", ".join(skipped)))


if __name__ == "__main__":
    main()
