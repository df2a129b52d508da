#!/bin/sh
# Uncertainty analysis side by side with SCRAM: each Aralia tree is given log-normal deviates
# (make-uncertain.py), then, one after the other under /usr/bin/time -v,
#   scram --uncertainty true --num-trials N -o OUT IN
#   quorvane-analyze --uncertainty --num-trials N --output OUT IN
# and one Markdown row per tree: wall seconds and peak RSS of both, the ratio, both means
# and how far apart they are in standard errors of their difference.
# usage: bench/interop/uncertainty-vs-scram.sh [BUILD_DIR] [TREE...]   (from the repository root)
set -eu

build=${1:-build}
[ $# -gt 0 ] && shift
trees=${*:-baobab1 das9207 edf9201 edf9205 edfpa14p edfpa15p isp9601}
aralia=${ARALIA:-../shared/benchmarks/aralia}
trials=${TRIALS:-10000}
work=${BENCH_TMP:-/tmp/quorvane-bench}/uncertainty
mkdir -p "$work"
here=$(dirname "$0")

# wall seconds and peak RSS in MB from a /usr/bin/time -v log
measure() {
    awk '/Elapsed \(wall clock\)/ { n = split($NF, t, ":"); s = 0;
                                    for (i = 1; i <= n; i++) s = s * 60 + t[i]; wall = s }
         /Maximum resident set size/ { rss = $NF / 1024 }
         END { printf "%.2f %.0f", wall, rss }' "$1"
}

echo "| tree | deviates | SCRAM s | ours s | ratio | SCRAM MB | ours MB | SCRAM mean | ours mean | apart (standard errors) |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for tree in $trees; do
    model="$work/$tree.xml"
    if [ ! -f "$aralia/$tree.xml" ]; then
        echo "no $aralia/$tree.xml (set ARALIA to the folder of the Aralia trees)" >&2
        exit 2
    fi
    deviates=$(python3 "$here/make-uncertain.py" "$aralia/$tree.xml" "$model" 2>&1 | awk '{ print $2 }')
    /usr/bin/time -v -o "$work/scram.log" \
        scram --uncertainty true --num-trials "$trials" -o "$work/$tree-scram.xml" "$model" \
        > /dev/null 2>&1 || true
    /usr/bin/time -v -o "$work/ours.log" \
        "$build/bin/quorvane-analyze" --uncertainty --num-trials "$trials" --report-only \
        --output "$work/$tree-ours.xml" "$model" > /dev/null 2>&1 || true
    set -- $(measure "$work/scram.log") $(measure "$work/ours.log")
    python3 - "$tree" "$deviates" "$trials" "$work/$tree-scram.xml" "$work/$tree-ours.xml" "$@" <<'EOF'
import math, sys
import xml.etree.ElementTree as ET
tree, deviates, trials, theirs, ours, s_wall, s_rss, o_wall, o_rss = sys.argv[1:]
def moments(path):
    try:
        measure = ET.parse(path).getroot().find("./results/measure")
        return (float(measure.find("mean").get("value")),
                float(measure.find("standard-deviation").get("value")))
    except Exception:
        return None
a, b = moments(theirs), moments(ours)
n = float(trials)
apart = "-"
if a and b:
    se = math.sqrt(a[1] ** 2 / n + b[1] ** 2 / n)
    apart = "%.2f" % (abs(a[0] - b[0]) / se) if se > 0 else "0"
ratio = "%.2f" % (float(o_wall) / float(s_wall)) if float(s_wall) > 0 else "-"
print("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
    tree, deviates, s_wall, o_wall, ratio, s_rss, o_rss,
    "%.6g" % a[0] if a else "-", "%.6g" % b[0] if b else "-", apart))
EOF
    rm -f "$work/$tree-scram.xml" "$work/$tree-ours.xml"
done
