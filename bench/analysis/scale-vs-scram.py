#!/usr/bin/env python3
"""Times quorvane-analyze and SCRAM side by side on models given as NAME.json + NAME.xml
pairs (the scale set of scale-set.py, or Aralia trees), in one run.

Each model runs `repeat` times in alternation (SCRAM, ours, SCRAM, ours, ...), each run
under /usr/bin/time; the table shows the medians of wall time and peak RSS of both, the
median of the pairwise time ratios (ours / SCRAM), the number of minimal cut sets of both
(SCRAM's "products" of the top gate; ours counted in the JSON) and the top-event probability
of both. SCRAM runs as `scram --bdd --probability true --importance true -l LIMIT -o OUT`.
A run that exceeds its time limit, fails or crashes is reported with its cause; a model whose
SCRAM runs all fail still gets our figures.

usage: scale-vs-scram.py [--analyze PATH] [--repeat N] [--timeout S] [--our-timeout S]
                         [--limit-order L] DIR|NAME.json...
"""

import argparse
import json
import os
import pathlib
import signal
import statistics
import subprocess
import tempfile
import xml.etree.ElementTree as ElementTree

ROOT = pathlib.Path(__file__).resolve().parents[2]


def timed(command, stdout_path, timeout):
    """(seconds, peak KiB, failure text or None), or None on timeout."""
    with open(stdout_path, "wb") as out, tempfile.NamedTemporaryFile("r") as stats:
        process = subprocess.Popen(["/usr/bin/time", "-o", stats.name, "-f", "%e %M"] + command,
                                   stdout=out, stderr=subprocess.PIPE, start_new_session=True)
        try:
            _, stderr = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            return None
        lines = stats.read().split("\n")
        fields = [l for l in lines if l.strip() and l.split()[0].replace(".", "").isdigit()]
        seconds, kib = fields[-1].split()[-2:]
        failure = None
        if process.returncode:
            signalled = [l for l in lines if "signal" in l]
            failure = (signalled[0].strip() if signalled else
                       stderr.decode(errors="replace").strip().splitlines()[-1:] or ["failed"])
            failure = failure if isinstance(failure, str) else failure[0]
        return float(seconds), int(kib), failure


def scram_figures(path):
    """(products, P(top)) of the first sum-of-products of a SCRAM report, streamed."""
    for _, element in ElementTree.iterparse(path, events=("end",)):
        if element.tag == "sum-of-products":
            return int(element.get("products")), element.get("probability")
        if element.tag == "product":
            element.clear()
    return None, None


def our_figures(path):
    """(cut sets, P(top), error) of quorvane-analyze's indented JSON, counting the sets line
    by line so that a list of millions of sets is never loaded."""
    kept, sets, inside = [], 0, False
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            if inside:
                if line.startswith("        ["):
                    sets += 1
                elif line.startswith("    ]"):
                    inside = False
                    kept.append('    "minimalCutSets": []' + ("," if line.rstrip().endswith(",") else "") + "\n")
                continue
            if line.startswith('    "minimalCutSets": ['):
                if line.rstrip().endswith(("[]", "[],")):
                    kept.append(line)
                else:
                    inside = True
                continue
            kept.append(line)
    result = json.loads("".join(kept))
    if "error" in result:
        return None, None, result["error"]
    top = next((e["probability"] for e in result["eventProbabilities"] if e["eventSn"] == "r1"),
               None)
    return sets, top, None


def describe(runs, limit):
    done = [r for r in runs if r is not None and not r[2]]
    if done:
        return done
    failed = [r for r in runs if r is not None]
    return "timed out (%g s)" % limit if not failed else failed[0][2]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--analyze", default=str(ROOT / "build" / "bin" / "quorvane-analyze"))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=60.0, help="SCRAM's time limit")
    parser.add_argument("--our-timeout", type=float, default=120.0)
    parser.add_argument("--limit-order", default="1000")
    parser.add_argument("inputs", nargs="+")
    args = parser.parse_args()

    models = []
    for item in args.inputs:
        path = pathlib.Path(item)
        if path.is_dir():
            models += sorted(path.glob("*.json"), key=lambda p: p.stat().st_size)
        else:
            models.append(path.with_suffix(".json"))
    work = pathlib.Path(tempfile.mkdtemp(prefix="scale-vs-scram-"))

    print("| model | input MB | SCRAM s | ours s | ratio (median) | SCRAM MB | ours MB "
          "| cut sets SCRAM | cut sets ours | P(top) SCRAM | P(top) ours |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for model in models:
        scram_out, ours_out = work / "scram.xml", work / "ours.json"
        scram_runs, our_runs, ratios = [], [], []
        products = scram_top = sets = top = ours_error = None
        for _ in range(args.repeat):
            s = timed(["scram", "--bdd", "--probability", "true", "--importance", "true",
                       "-l", args.limit_order, "-o", str(scram_out), str(model.with_suffix(".xml"))],
                      os.devnull, args.timeout)
            scram_runs.append(s)
            if s is not None and not s[2] and products is None:
                products, scram_top = scram_figures(scram_out)
            o = timed([args.analyze, str(model)], ours_out, args.our_timeout)
            our_runs.append(o)
            if o is not None and not o[2] and sets is None and ours_error is None:
                sets, top, ours_error = our_figures(ours_out)
            if s is not None and o is not None and not s[2] and not o[2]:
                ratios.append(o[0] / max(s[0], 0.01))
            for f in (scram_out, ours_out):
                if f.exists():
                    f.unlink()
            # A model SCRAM cannot do is not run again by it.
            if s is None or s[2]:
                break
        while len(our_runs) < args.repeat and (our_runs[-1] is not None and not our_runs[-1][2]):
            o = timed([args.analyze, str(model)], ours_out, args.our_timeout)
            our_runs.append(o)
            if ours_out.exists():
                ours_out.unlink()

        scram_ok = describe(scram_runs, args.timeout)
        ours_ok = describe(our_runs, args.our_timeout)
        cell = lambda runs, i, scale: ("%.2f" % statistics.median(r[i] for r in runs) if i == 0
                                       else "%.0f" % (statistics.median(r[i] for r in runs) / scale))
        print("| %s | %.1f | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            model.stem, model.stat().st_size / 2**20,
            cell(scram_ok, 0, 1) if isinstance(scram_ok, list) else scram_ok,
            cell(ours_ok, 0, 1) if isinstance(ours_ok, list) else ours_ok,
            "%.2f" % statistics.median(ratios) if ratios else "-",
            cell(scram_ok, 1, 1024) if isinstance(scram_ok, list) else "-",
            cell(ours_ok, 1, 1024) if isinstance(ours_ok, list) else "-",
            products if products is not None else "-",
            sets if sets is not None else (ours_error or "-"),
            scram_top or "-", "%.6g" % top if top is not None else "-"), flush=True)


if __name__ == "__main__":
    main()
