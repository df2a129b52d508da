#!/usr/bin/env python3
"""Common-cause groups, time steps and safety integrity levels side by side with SCRAM:
SCRAM's samples that use them and models of our own (a group of each model, failure models
over time), each run by both tools, and every number of the two reports compared: the
products, the top-event probability, every importance factor, every point of the curve and
every figure of the levels. A number matches when ours rounds to SCRAM's six printed digits.
Prints one Markdown row per model.

usage: bench/interop/ccf-sil-vs-scram.py [BUILD_DIR]   (from the repository root)"""
import math
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SAMPLES = "/usr/share/scram/input/"


def ccf_model(model, members, factors):
    names = ["M%d" % (i + 1) for i in range(members)]
    events = "".join('<basic-event name="%s"/>' % n for n in names)
    levels = "".join('<factor level="%d"><float value="%r"/></factor>' % f for f in factors)
    return ('<?xml version="1.0"?>\n<opsa-mef><define-fault-tree name="ft">'
            '<define-gate name="top"><or><atleast min="2">%s</atleast><and>'
            '<basic-event name="X"/><basic-event name="M1"/></and></or></define-gate>'
            '<define-CCF-group name="G" model="%s"><members>%s</members><distribution>'
            '<exponential><float value="2e-5"/><system-mission-time/></exponential>'
            '</distribution><factors>%s</factors></define-CCF-group></define-fault-tree>'
            '<model-data><define-basic-event name="X"><float value="0.03"/>'
            '</define-basic-event></model-data></opsa-mef>\n' % (events, model, events, levels))


FAILURE_MODELS = (
    '<?xml version="1.0"?>\n<opsa-mef><define-fault-tree name="ft"><define-gate name="top">'
    '<or><and><basic-event name="g"/><basic-event name="w"/></and><basic-event name="e"/>'
    '</or></define-gate></define-fault-tree><model-data><define-basic-event name="g"><GLM>'
    '<float value="0.01"/><float value="1e-4"/><float value="0.05"/><system-mission-time/>'
    '</GLM></define-basic-event><define-basic-event name="w"><Weibull><float value="5000"/>'
    '<float value="1.5"/><float value="100"/><system-mission-time/></Weibull>'
    '</define-basic-event><define-basic-event name="e"><exponential><float value="2e-7"/>'
    '<system-mission-time/></exponential></define-basic-event></model-data></opsa-mef>\n')


# Periodic tests: renewed at each test (4 arguments), repaired at a rate (5), one of them at
# the rate it fails.
PERIODIC_TESTS = (
    '<?xml version="1.0"?>\n<opsa-mef><define-fault-tree name="ft"><define-gate name="top">'
    '<or><atleast min="2"><basic-event name="p1"/><basic-event name="p2"/>'
    '<basic-event name="r1"/></atleast><and><basic-event name="r2"/><basic-event name="p1"/>'
    '</and></or></define-gate></define-fault-tree><model-data>'
    '<define-basic-event name="p1"><periodic-test><float value="2e-5"/><float value="720"/>'
    '<float value="100"/><system-mission-time/></periodic-test></define-basic-event>'
    '<define-basic-event name="p2"><periodic-test><float value="5e-5"/><float value="2160"/>'
    '<float value="0"/><system-mission-time/></periodic-test></define-basic-event>'
    '<define-basic-event name="r1"><periodic-test><float value="1e-4"/><float value="0.05"/>'
    '<float value="1000"/><float value="500"/><system-mission-time/></periodic-test>'
    '</define-basic-event><define-basic-event name="r2"><periodic-test><float value="3e-4"/>'
    '<float value="3e-4"/><float value="400"/><float value="0"/><system-mission-time/>'
    '</periodic-test></define-basic-event></model-data></opsa-mef>\n')


def numbers(path):
    """Every compared number of a report by a key, and its products."""
    root = ET.parse(path).getroot()
    values, products = {}, set()

    def label(element):
        if element.tag == "ccf-event":
            return "[" + " ".join(b.get("name") for b in element.iter("basic-event")) + "]"
        return element.get("name")

    for sop in root.iter("sum-of-products"):
        values["P(top)"] = sop.get("probability")
        for product in sop.iter("product"):
            literals = []
            for child in product:
                negated = child.tag == "not"
                event = child[0] if negated else child
                literals.append(("~" if negated else "") + label(event))
            products.add(tuple(sorted(literals)))
    for importance in root.iter("importance"):
        for row in importance:
            for factor in ("probability", "MIF", "CIF", "DIF", "RAW", "RRW"):
                values["%s %s" % (label(row), factor)] = row.get(factor)
    for curve in root.iter("curve"):
        for point in curve.iter("point"):
            values["P(%s h)" % point.get("X")] = point.get("Y")
    for sil in root.iter("safety-integrity-levels"):
        values["PFD-avg"] = sil.get("PFD-avg")
        values["PFH-avg"] = sil.get("PFH-avg")
        for h, histogram in enumerate(sil.iter("histogram")):
            for b in histogram.iter("bin"):
                values["%s band %s" % (("PFD", "PFH")[h], b.get("number"))] = b.get("value")
    return values, products


def matches(ours, printed):
    if printed in ("0", "INF") or ours in ("INF",):
        return ours == printed or (printed == "0" and ours == "INF")  # SCRAM's RRW of 0 is ours INF
    a, b = float(ours), float(printed)
    unit = 10 ** (math.floor(math.log10(abs(b))) - 5)
    return abs(a - b) <= 0.5 * unit * (1 + 1e-9) or abs(a - b) <= 1e-9


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    analyze = os.path.join(build, "bin", "quorvane-analyze")
    work = tempfile.mkdtemp(prefix="quorvane-ccf-sil-")

    def own(name, text):
        path = os.path.join(work, name)
        with open(path, "w") as out:
            out.write(text)
        return path

    cases = [
        ("TwoTrain common_cause, --ccf", [SAMPLES + "TwoTrain/common_cause.xml"], True, None),
        ("TwoTrain common_cause, --ccf --sil", [SAMPLES + "TwoTrain/common_cause.xml"], True,
         ("1000", "8760")),
        ("SmallTree --sil", [SAMPLES + "SmallTree/SmallTree.xml"], False, ("500", "3000")),
        ("BSCU --sil", [SAMPLES + "BSCU/BSCU.xml"], False, ("730", "8760")),
        ("HIPPS --sil", [SAMPLES + "HIPPS/HIPPS.xml"], False, ("24", "8760")),
        ("beta-factor of 3", [own("beta.xml", ccf_model("beta-factor", 3, [(3, 0.1)]))], True,
         None),
        ("MGL of 4", [own("mgl.xml", ccf_model("MGL", 4, [(2, 0.2), (3, 0.4), (4, 0.5)]))],
         True, ("1000", "8760")),
        ("alpha-factor of 3",
         [own("alpha.xml", ccf_model("alpha-factor", 3, [(1, 0.9), (2, 0.07), (3, 0.03)]))],
         True, None),
        ("phi-factor of 4",
         [own("phi.xml",
              ccf_model("phi-factor", 4, [(1, 0.85), (2, 0.1), (3, 0.04), (4, 0.01)]))],
         True, ("2000", "10000")),
        ("GLM, Weibull, exponential --sil", [own("models.xml", FAILURE_MODELS)], False,
         ("250", "2000")),
        ("periodic tests of 4 and 5 arguments --sil",
         [own("periodic.xml", PERIODIC_TESTS)], False, ("50", "10000")),
    ]
    print("| model | numbers compared | equal within SCRAM's digits | products equal |")
    print("|---|---|---|---|")
    for name, files, ccf, steps in cases:
        theirs, ours = os.path.join(work, "scram.xml"), os.path.join(work, "ours.xml")
        scram = ["scram", "--probability", "true", "--importance", "true", "--ccf",
                 "true" if ccf else "false", "-o", theirs]
        mine = [analyze, "--report-only", "--output", ours] + (["--ccf"] if ccf else [])
        if steps:
            scram += ["--sil", "true", "--time-step", steps[0], "--mission-time", steps[1]]
            mine += ["--sil", "--time-step", steps[0], "--mission-time", steps[1]]
        subprocess.run(scram + files, check=True, capture_output=True)
        subprocess.run(mine + files, check=True, capture_output=True)
        expected, expected_products = numbers(theirs)
        actual, actual_products = numbers(ours)
        equal = sum(1 for key, printed in expected.items()
                    if key in actual and matches(actual[key], printed))
        print("| %s | %d | %d | %s |" % (name, len(expected), equal,
                                         "yes" if expected_products == actual_products else "NO"))


if __name__ == "__main__":
    main()
