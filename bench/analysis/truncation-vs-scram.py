#!/usr/bin/env python3
"""Truncated cut sets and quantities without the list: quorvane-analyze against SCRAM, side by
side, one pair of runs after the other.

Modes:
  truncation  each model with every order limit of --orders (both: -l N) and every cut-off of
              --cut-offs (ours: --cut-off P; SCRAM: --cut-off P, which leaves its product list
              untouched, with its default order limit): wall time and peak RSS of both, the
              time ratio, both product counts and both top-event probabilities.
  no-list     each model with `quorvane-analyze --no-cut-sets` against SCRAM's quantities with
              `-l N` (--scram-order, default 4: its products cut to N events, its probability
              and importance still from the whole diagram, the importance for the events of
              those products): time, peak RSS, P(top) of both, and how many of SCRAM's events'
              Birnbaum (its MIF) and criticality (CIF) agree to its six printed digits.
SCRAM runs as `scram --bdd --probability true --importance true ... -o OUT.xml MODEL.xml`,
ours on MODEL.json with --quiet, its answer written to a file. Both run under
/usr/bin/time and `prlimit --as` (--cap, bytes; ours then takes half of it as its budget).
Answers go to $BENCH_TMP (default /tmp/quorvane-bench) and are deleted after each run.

usage: truncation-vs-scram.py [--mode truncation|no-list] [--analyze PATH] [--trees DIR]
                              [--orders 4,6,8] [--cut-offs 1e-8,1e-10,1e-12]
                              [--scram-order N] [--timeout S] [--our-timeout S]
                              [--cap BYTES] MODEL...
MODEL is a name in --trees (default ../shared/benchmarks/aralia) or a path without suffix to
a NAME.json + NAME.xml pair.
"""

import argparse
import os
import pathlib
import re
import signal
import subprocess
import tempfile
import xml.etree.ElementTree as ElementTree

ROOT = pathlib.Path(__file__).resolve().parents[2]
SHARED = next((p / "shared" for p in (ROOT.parent, ROOT.parent.parent) if (p / "shared").is_dir()),
              ROOT.parent / "shared")


def timed(command, stdout_path, timeout, cap):
    """Runs command under /usr/bin/time and prlimit; (seconds, peak MiB, failure or None), or
    None on timeout."""
    with open(stdout_path, "wb") as out, tempfile.NamedTemporaryFile("r") as stats:
        process = subprocess.Popen(["/usr/bin/time", "-o", stats.name, "-f", "%e %M",
                                    "prlimit", f"--as={cap}"] + command,
                                   stdout=out, stderr=subprocess.PIPE, start_new_session=True)
        try:
            _, stderr = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            return None
        fields = stats.read().split()
        seconds, kib = float(fields[-2]), int(fields[-1])
        failure = None
        if process.returncode:
            text = stderr.decode(errors="replace").strip().splitlines()
            failure = text[-1] if text else f"exit {process.returncode}"
        return seconds, kib / 1024, failure


def scram_results(path):
    """(products, P(top) text, {event: (MIF, CIF)}) of a SCRAM report, streamed."""
    products, top, importance = None, None, {}
    for _, element in ElementTree.iterparse(path, events=("end",)):
        if element.tag == "sum-of-products" and top is None:
            top, products = element.get("probability"), int(element.get("products"))
        elif element.tag == "basic-event" and element.get("MIF") is not None:
            importance[element.get("name")] = (element.get("MIF"), element.get("CIF"))
        if element.tag in ("product", "sum-of-products", "importance"):
            element.clear()
    return products, top, importance


def our_results(path, top_gate, importance=True):
    """(products, P(top), {event: (Birnbaum, criticality)}) of our indented JSON, read line by
    line: the cut-set list is never loaded. Without importance the reading stops at the list
    (the members come in key order, the summary and the probabilities before it)."""
    products, top, lists, current, event = None, None, {}, None, None
    in_summary = False
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            if not importance and line.startswith('    "minimalCutSets": '):
                break
            if current == "minimalCutSets" and not line.startswith("    ]"):
                continue
            if line.startswith('    "cutSetSummary": {'):
                in_summary = True
            elif in_summary and line.startswith("    }"):
                in_summary = False
            elif in_summary and line.startswith('        "products": '):
                # A count past 2^53 comes as a double.
                text = line.split(":")[1].strip().rstrip(",")
                products = int(text) if text.isdigit() else f"{float(text):.4g}"
            elif line.startswith('    "') and line.rstrip().endswith("["):
                current = line.split('"')[1]
            elif line.startswith("    ]"):
                current = None
            elif current and line.startswith('            "eventSn": '):
                event = line.split('"')[3]
            elif current and re.match(r'            "(importance|probability)": ', line):
                value = float(line.split(":")[1].strip().rstrip(","))
                lists.setdefault(current, {})[event] = value
    top = lists.get("eventProbabilities", {}).get(top_gate)
    birnbaum = lists.get("probabilityImportance", {})
    criticality = lists.get("criticalityImportance", {})
    return products, top, {e: (birnbaum[e], criticality.get(e)) for e in birnbaum}


def agrees(ours, printed):
    """Equal to SCRAM's six-digit text, or within the rounding of that text."""
    if ours is None or printed is None:
        return False
    reference = float(printed)
    if reference == 0 or ours == 0:
        return reference == ours
    return abs(ours - reference) <= 5.01e-6 * abs(reference) or f"{ours:.6g}" == f"{reference:.6g}"


def cell(run, limit):
    if run is None:
        return f">{limit:g}", "-"
    seconds, mib, failure = run
    if failure:
        return f"failed after {seconds:.2f} ({failure[:60]})", f"{mib:.0f}"
    return f"{seconds:.2f}", f"{mib:.0f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mode", choices=("truncation", "no-list"), default="truncation")
    parser.add_argument("--analyze", default=str(ROOT / "build/bin/quorvane-analyze"))
    parser.add_argument("--trees", default=str(SHARED / "benchmarks/aralia"))
    parser.add_argument("--orders", default="4,6,8")
    parser.add_argument("--cut-offs", default="1e-8,1e-10,1e-12")
    parser.add_argument("--scram-order", default="4")
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--our-timeout", type=float, default=120)
    parser.add_argument("--cap", type=int, default=6000000000)
    parser.add_argument("models", nargs="+")
    args = parser.parse_args()
    tmp = pathlib.Path(os.environ.get("BENCH_TMP", "/tmp/quorvane-bench"))
    tmp.mkdir(parents=True, exist_ok=True)
    ours_out, scram_out = tmp / "ours.json", tmp / "scram.xml"

    if args.mode == "truncation":
        cases = [(f"-l {n}", ["-l", n], ["-l", n]) for n in args.orders.split(",") if n]
        cases += [(f"cut-off {c}", ["--cut-off", c], ["--cut-off", c])
                  for c in args.cut_offs.split(",") if c]
        print("| model | truncation | SCRAM s | ours s | ratio | SCRAM MB | ours MB | "
              "products SCRAM | products ours | P(top) SCRAM | P(top) ours |")
        print("|---|---|---|---|---|---|---|---|---|---|---|")
    else:
        cases = [("no list", ["--no-cut-sets"], ["-l", args.scram_order])]
        print(f"| model | SCRAM -l {args.scram_order} s | ours s | ratio | SCRAM MB | ours MB | products ours | "
              "P(top) SCRAM | P(top) ours | events | Birnbaum agree | criticality agree |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|")

    for model in args.models:
        base = pathlib.Path(model) if "/" in model else pathlib.Path(args.trees) / model
        name = base.name
        for label, our_flags, scram_flags in cases:
            scram = timed(["scram", "--bdd", "--probability", "true", "--importance", "true"]
                          + scram_flags + ["-o", str(scram_out), str(base) + ".xml"],
                          os.devnull, args.timeout, args.cap)
            s_products, s_top, s_importance = (None, None, {})
            if scram and not scram[2]:
                try:
                    s_products, s_top, s_importance = scram_results(scram_out)
                except ElementTree.ParseError as error:
                    scram = (scram[0], scram[1], f"its report is cut short ({error})")
            scram_out.unlink(missing_ok=True)
            ours = timed([args.analyze, "--quiet"] + our_flags + [str(base) + ".json"],
                         ours_out, args.our_timeout, args.cap)
            o_products, o_top, o_importance = (None, None, {})
            if ours and not ours[2]:
                o_products, o_top, o_importance = our_results(ours_out, "r1",
                                                              args.mode == "no-list")
            ours_out.unlink(missing_ok=True)

            s_time, s_mb = cell(scram, args.timeout)
            o_time, o_mb = cell(ours, args.our_timeout)
            ratio = "-"
            if scram and ours and not scram[2] and not ours[2] and scram[0] > 0:
                ratio = f"{ours[0] / scram[0]:.2f}"
            top_text = "-" if o_top is None else f"{o_top:.6g}"
            if args.mode == "truncation":
                print(f"| {name} | {label} | {s_time} | {o_time} | {ratio} | {s_mb} | {o_mb} | "
                      f"{s_products if s_products is not None else '-'} | "
                      f"{o_products if o_products is not None else '-'} | {s_top or '-'} | "
                      f"{top_text} |", flush=True)
            else:
                events = len(s_importance)
                mif = sum(agrees(o_importance.get(e, (None, None))[0], v[0])
                          for e, v in s_importance.items())
                cif = sum(agrees(o_importance.get(e, (None, None))[1], v[1])
                          for e, v in s_importance.items())
                print(f"| {name} | {s_time} | {o_time} | {ratio} | {s_mb} | {o_mb} | "
                      f"{o_products if o_products is not None else '-'} | {s_top or '-'} | "
                      f"{top_text} | {events or '-'} | {mif if events else '-'} | "
                      f"{cif if events else '-'} |", flush=True)


if __name__ == "__main__":
    main()
