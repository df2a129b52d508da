#!/usr/bin/env bash
# Minimal cut sets of the Aralia trees: quorvane-analyze against SCRAM side by side, one
# tree after the other, both measured with /usr/bin/time -v in this run.
#   bench/analysis/cutsets.sh [BUILD_DIR] [TREE...]
# BUILD_DIR defaults to build (an optimised build); without trees, every tree of the set.
# SCRAM's report streams into a counter (on the trees it cannot finish it would fill any
# disk); ours goes to a file in $BENCH_TMP (default /tmp/quorvane-bench), counted after the
# timed run and deleted, so up to a few gigabytes of disk are taken for a moment. Prints a
# Markdown table.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
[ $# -gt 0 ] && shift
trees_dir=${ARALIA_DIR:-$root/../shared/benchmarks/aralia}
tmp=${BENCH_TMP:-/tmp/quorvane-bench}
scram_limit=${SCRAM_LIMIT:-60}
ours_limit=${OURS_LIMIT:-120}
analyze=$build/bin/quorvane-analyze
mkdir -p "$tmp"
[ -x "$analyze" ] || { echo "no $analyze: build it first" >&2; exit 2; }
command -v scram >/dev/null || { echo "scram is not installed (Debian package scram)" >&2; exit 2; }

if [ $# -gt 0 ]; then trees=("$@"); else
    trees=(); for f in "$trees_dir"/*.json; do trees+=("$(basename "$f" .json)"); done
fi

field() { sed -n "s/^\s*$1: //p" "$2"; }
seconds() { # elapsed "h:mm:ss" or "m:ss.ss" to seconds
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }' <<<"$1"
}

# Peak memory of a run on a tiny tree: the fixed cost of the process.
/usr/bin/time -v -o "$tmp/tiny.time" "$analyze" "$root/samples/pump-station.json" >/dev/null
tiny_kb=$(field "Maximum resident set size (kbytes)" "$tmp/tiny.time")

echo "Tiny-tree peak RSS: $tiny_kb KB. SCRAM limit ${scram_limit}s, ours ${ours_limit}s."
echo
echo "| tree | SCRAM s | SCRAM MB | SCRAM sets | ours s | ours MB | ours sets | JSON MB | time ratio | (RSS-tiny)/JSON | note |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for tree in "${trees[@]}"; do
    json=$trees_dir/$tree.json xml=$trees_dir/$tree.xml
    coherent=yes
    grep -q '"not-gate"\|"xor-gate"' "$json" && coherent=no

    s_time=- s_mb=- s_sets=- note=
    if [ "$coherent" = yes ]; then
        set +e
        /usr/bin/time -v -o "$tmp/scram.time" timeout "$scram_limit" \
            scram --bdd -l 1000 -o /dev/stdout "$xml" 2>"$tmp/scram.err" |
            grep -o 'products="[0-9]*"' | head -1 | tr -dc 0-9 >"$tmp/scram.sets"
        status=${PIPESTATUS[0]}
        set -e
        if [ "$status" -eq 0 ]; then
            s_time=$(seconds "$(field "Elapsed (wall clock) time (h:mm:ss or m:ss)" "$tmp/scram.time")")
            s_mb=$(($(field "Maximum resident set size (kbytes)" "$tmp/scram.time") / 1024))
            s_sets=$(cat "$tmp/scram.sets")
        else
            s_time=">$scram_limit"
        fi
    else
        note="non-coherent: prime implicants, not compared"
    fi

    set +e
    /usr/bin/time -v -o "$tmp/ours.time" timeout "$ours_limit" "$analyze" "$json" \
        >"$tmp/ours.json" 2>"$tmp/ours.err"
    status=$?
    set -e
    bytes=$(stat -c %s "$tmp/ours.json" 2>/dev/null || echo 0)
    grep -c '^        \[$' "$tmp/ours.json" >"$tmp/ours.sets" || true
    rm -f "$tmp/ours.json"
    o_time=$(seconds "$(field "Elapsed (wall clock) time (h:mm:ss or m:ss)" "$tmp/ours.time" || echo 0)")
    o_kb=$(field "Maximum resident set size (kbytes)" "$tmp/ours.time" || echo 0)
    o_mb=$((o_kb / 1024))
    if [ "$status" -eq 0 ]; then
        o_sets=$(cat "$tmp/ours.sets")
        json_mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }')
        mem_ratio=$(awk -v r="$o_kb" -v t="$tiny_kb" -v b="$bytes" 'BEGIN { printf "%.2f", (r - t) * 1024 / b }')
        if [ "$s_sets" != - ] && [ "$s_sets" != "$o_sets" ]; then note="COUNTS DIFFER $note"; fi
    elif [ "$status" -eq 124 ]; then
        o_sets=- json_mb=- mem_ratio=- o_time=">$ours_limit"
        note="not finished $note"
    else
        o_sets=- json_mb=- mem_ratio=-
        note="$(head -c 80 "$tmp/ours.err" | tr '\n' ' ') $note"
    fi
    ratio=-
    case "$s_time$o_time" in
        -*|*\>*) ;;
        *) ratio=$(awk -v a="$o_time" -v b="$s_time" 'BEGIN { if (b > 0) printf "%.2f", a / b }') ;;
    esac
    echo "| $tree | $s_time | $s_mb | $s_sets | $o_time | $o_mb | $o_sets | $json_mb | $ratio | $mem_ratio | $note |"
done
