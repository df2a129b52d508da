#!/usr/bin/env bash
# Latency of POST /api/analyze over 500 sequential requests (a new loopback connection each,
# every answer read to its last byte) against the same analysis and answer envelope built in
# process, side by side, and against the floor of any HTTP server: the bare server of
# quorvane-bench-server-floor, busy for the in-process median and then sending a ready answer
# of the same size. The same client alternates its requests between the service and the bare
# server, so that both see the same load on the machine, and reports the median of those paired
# differences. Then the same against a bare server that does the analysis itself
# (quorvane-bench-server-floor --analyse): its analysis runs after the same wait for a request
# as the service's, where the in-process loop runs with its caches warm, so that difference is
# the service's own HTTP path. Prints a Markdown table; times in milliseconds.
#
# Usage: bench/server/sequential.sh BUILD_DIR TREE.json...
#   REQUESTS (default 500): requests to each server in each pairing and in-process repeats
#   per tree. FLOOR_PORT (default 47391) and the port after it: the bare servers.
#   CLIENT: the HTTP client (default BUILD_DIR/bin/quorvane-bench-server-http), so that an
#   older build can be measured with the same client.
set -euo pipefail
bin=$(cd "$1" && pwd)/bin
shift
requests=${REQUESTS:-500}
client=${CLIENT:-$bin/quorvane-bench-server-http}
floorPort=${FLOOR_PORT:-47391}

. "$(dirname "$0")/start-service.sh"

echo "service on port $port; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg); $requests requests"
echo
echo "| tree | answer bytes | in process median / p99 | HTTP median / p99 | bare server median | HTTP − in process (median) | bare server − in process (median) | HTTP − bare server (paired median) | analysing bare server median | HTTP − analysing bare server (paired median) |"
echo "|---|---|---|---|---|---|---|---|---|---|"
# Starts a bare server on `$1` with the arguments after it and waits until it listens.
startFloor() {
    "$bin/quorvane-bench-server-floor" "$@" &
    floors+=($!)
    for _ in $(seq 200); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return
        sleep 0.05
    done
}
for tree in "$@"; do
    name=$(basename "$tree" .json)
    inproc=$("$bin/quorvane-bench-server-inprocess" "$tree" "$requests")
    read -r bytes in50 in99 <<<"$(awk '{ print $4, $7, $10 }' <<<"$inproc")"
    floors=()
    # The in-process size is the body's; the bare server writes a head of its own before it.
    startFloor "$floorPort" "$bytes" "$in50"
    startFloor $((floorPort + 1)) --analyse
    ready=$("$client" "$port" "$tree" "$requests" "$floorPort")
    analysing=$("$client" "$port" "$tree" "$requests" $((floorPort + 1)))
    kill "${floors[@]}"
    wait "${floors[@]}" 2>/dev/null || true
    read -r h50 h99 <<<"$(sed -n 1p <<<"$ready" | awk '{ print $7, $10 }')"
    b50=$(sed -n 2p <<<"$ready" | awk '{ print $7 }')
    d50=$(sed -n 3p <<<"$ready" | awk '{ print $4 }')
    a50=$(sed -n 2p <<<"$analysing" | awk '{ print $7 }')
    e50=$(sed -n 3p <<<"$analysing" | awk '{ print $4 }')
    printf '| %s | %s | %.2f / %.2f | %.2f / %.2f | %.2f | %+.2f | %+.2f | %+.2f | %.2f | %+.2f |\n' "$name" "$bytes" \
        "$in50" "$in99" "$h50" "$h99" "$b50" "$(awk -v a="$h50" -v b="$in50" 'BEGIN { print a - b }')" \
        "$(awk -v a="$b50" -v b="$in50" 'BEGIN { print a - b }')" "$d50" "$a50" "$e50"
done
