#!/usr/bin/env bash
# Growth of quorvane-analyze's time and peak memory from 10^5 to 10^6: an or-gate over N
# events (or-N) and a chain of N nested or-gates, each over one event and the next gate
# (chain-N), written by scale-set.py's generators. Prints a Markdown table with the factors
# of time and memory from the smaller model of each shape to the larger (10 is linear).
#   bench/analysis/scale.sh [N ...]          (default: 100000 1000000)
# Each run: `quorvane-analyze MODEL.json >OUT.json` under /usr/bin/time -v and
# `timeout $LIMIT prlimit --as=$MEM` (default 300 s, 10 GB); runs of a model over 500,000
# events hold /tmp/quorvane-bigmem.lock. SCRAM runs once on each model too (its
# `scram --bdd --probability true --importance true -l 1000`, capped the same way) to show
# where it stands. Models and answers go to $BENCH_TMP (default /tmp/quorvane-bench); the
# answers are counted and deleted at once. Run it under the bench lock.
#   ANALYZE  quorvane-analyze to run (default build-release/bin, else build/bin); SCRAM=0 skips SCRAM
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tmp=${BENCH_TMP:-/tmp/quorvane-bench}
limit=${LIMIT:-300}
mem=${MEM:-10000000000}
analyze=${ANALYZE:-$root/build-release/bin/quorvane-analyze}
[ -x "$analyze" ] || analyze=$root/build/bin/quorvane-analyze
[ -x "$analyze" ] || { echo "no quorvane-analyze: build first or set ANALYZE" >&2; exit 2; }
[ $# -gt 0 ] || set -- 100000 1000000
models=$tmp/scale
mkdir -p "$models"

# The generators of scale-set.py, for just these shapes and sizes (same files every time).
PYTHONPATH=$here python3 -c '
import pathlib, sys
from importlib import import_module
scale = import_module("scale-set")
out = pathlib.Path(sys.argv[1])
for n in (int(v) for v in sys.argv[2:]):
    for model in (scale.or_of_events(n), scale.chain(n)):
        if not (out / (model.name + ".json")).exists():
            model.write(out)
' "$models" "$@" || exit 2

field() { sed -n "s/^\s*$1: //p" "$2"; }
seconds() { awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }' <<<"$1"; }

# Runs "$@" capped, stdout to $out; sets $wall, $mb, $code.
run() {
    local lock=()
    [ "$n" -gt 500000 ] && lock=(flock /tmp/quorvane-bigmem.lock)
    "${lock[@]}" /usr/bin/time -v -o "$tmp/scale.time" timeout "$limit" prlimit --as="$mem" "$@" \
        >"$out" 2>"$tmp/scale.err"
    code=$?
    wall=$(seconds "$(field "Elapsed (wall clock) time (h:mm:ss or m:ss)" "$tmp/scale.time")")
    mb=$(($(field "Maximum resident set size (kbytes)" "$tmp/scale.time") / 1024))
    grep -q 'Command terminated by signal' "$tmp/scale.time" &&
        code="signal $(sed -n 's/.*by signal //p' "$tmp/scale.time")"
}

echo "$("$analyze" --version) ($analyze); $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg); limit $limit s, $mem bytes" >&2
echo "| model | input MB | ours s | ours peak MB | ours answer | time × from the smaller | memory × from the smaller | SCRAM s | SCRAM peak MB |"
echo "|---|---|---|---|---|---|---|---|---|"
for shape in or chain; do
    first_wall= first_mb=
    for n in "$@"; do
        model=$models/$shape-$n
        out=$tmp/scale-out.json
        run "$analyze" "$model.json"
        if [ "$code" = 0 ]; then
            answer="$(grep -c '^        \[$' "$out") cut sets"
        elif [ "$code" = 124 ]; then answer="not finished in $limit s"
        else answer="failed ($code): $(tail -c 80 "$tmp/scale.err" | tr '\n|' '  ')"
        fi
        rm -f "$out"
        o_wall=$wall o_mb=$mb
        [ "$code" = 124 ] && o_wall=">$limit"
        tf=- mf=-
        if [ "$code" = 0 ] && [ -n "$first_wall" ]; then
            tf=$(awk -v a="$wall" -v b="$first_wall" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')
            mf=$(awk -v a="$mb" -v b="$first_mb" 'BEGIN { printf "%.1f", a / b }')
        fi
        [ "$code" = 0 ] && [ -z "$first_wall" ] && first_wall=$wall first_mb=$mb
        s_wall=- s_mb=-
        if [ "${SCRAM:-1}" != 0 ] && command -v scram >/dev/null; then
            out=/dev/null
            run scram --bdd --probability true --importance true -l 1000 -o "$tmp/scale-scram.xml" "$model.xml"
            rm -f "$tmp/scale-scram.xml"
            if [ "$code" = 0 ]; then s_wall=$wall s_mb=$mb
            elif [ "$code" = 124 ]; then s_wall=">$limit"
            else s_wall="failed ($code)" s_mb=$mb
            fi
        fi
        printf '| %s | %.1f | %s | %s | %s | %s | %s | %s | %s |\n' "$shape-$n" \
            "$(awk -v b="$(stat -c %s "$model.json")" 'BEGIN { print b / 1048576 }')" \
            "$o_wall" "$o_mb" "$answer" "$tf" "$mf" "$s_wall" "$s_mb"
    done
done
