#!/usr/bin/env bash
# Latency of POST /api/analyze over loopback (wrk, one connection, back to back) against the
# same analysis and answer built in process, and against a plain quorvane-analyze run (which
# adds process start, file reading and printing). GET /api/health gives the bare HTTP round
# trip. Prints a Markdown table; times in milliseconds.
#
# Usage: bench/server/latency.sh BUILD_DIR SECONDS TREE.json...
#   REPEATS (default 50): in-process and quorvane-analyze runs per tree.
set -euo pipefail
bin=$(cd "$1" && pwd)/bin
seconds=$2
shift 2
repeats=${REPEATS:-50}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/start-service.sh"

# wrk's distribution line ("50%  1.23ms") in milliseconds.
percentile() {
    awk -v p="$1%" '$1 == p {
        v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
        print (u == "us" ? v / 1000 : u == "s" ? v * 1000 : u == "m" ? v * 60000 : v) }'
}

median_of() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

wrk_run() {
    wrk -t1 -c1 -d"${seconds}s" --timeout 300s --latency "$@" 2>&1
}

echo "service on port $port; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
health=$(wrk_run "http://127.0.0.1:$port/api/health")
echo "GET /api/health: median $(percentile 50 <<<"$health") ms, p99 $(percentile 99 <<<"$health") ms"
echo
echo "| tree | answer bytes | in process median / p99 | HTTP median / p99 (requests) | HTTP − in process (median) | quorvane-analyze median |"
echo "|---|---|---|---|---|---|"
for tree in "$@"; do
    name=$(basename "$tree" .json)
    inproc=$("$bin/quorvane-bench-server-inprocess" "$tree" "$repeats")
    bytes=$(awk '{ print $4 }' <<<"$inproc")
    in50=$(awk '{ print $7 }' <<<"$inproc")
    in99=$(awk '{ print $10 }' <<<"$inproc")
    cli=$(for _ in $(seq "$repeats"); do
        start=$(date +%s%N)
        "$bin/quorvane-analyze" "$tree" >/dev/null 2>&1
        echo $((($(date +%s%N) - start) / 1000))
    done | median_of)
    http=$(TREE=$tree wrk_run -s "$here/post.lua" "http://127.0.0.1:$port/api/analyze")
    h50=$(percentile 50 <<<"$http")
    h99=$(percentile 99 <<<"$http")
    count=$(awk '/requests in/ { print $1 }' <<<"$http")
    printf '| %s | %s | %.2f / %.2f | %.2f / %.2f (%s) | %+.2f | %.2f |\n' "$name" "$bytes" \
        "$in50" "$in99" "$h50" "$h99" "$count" "$(awk -v a="$h50" -v b="$in50" 'BEGIN { print a - b }')" \
        "$(awk -v c="$cli" 'BEGIN { print c / 1000 }')"
done
