#!/usr/bin/env bash
# Latency of POST /api/analyze over 500 sequential requests (a new loopback connection each,
# every answer read to its last byte) against the same analysis and answer envelope built in
# process, side by side. Prints a Markdown table; times in milliseconds.
#
# Usage: bench/server/sequential.sh BUILD_DIR TREE.json...
#   REQUESTS (default 500): requests and in-process repeats per tree.
#   CLIENT: the HTTP client (default BUILD_DIR/bin/quorvane-bench-server-http), so that an
#   older build can be measured with the same client.
set -euo pipefail
bin=$(cd "$1" && pwd)/bin
shift
requests=${REQUESTS:-500}
client=${CLIENT:-$bin/quorvane-bench-server-http}

. "$(dirname "$0")/start-service.sh"

echo "service on port $port; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg); $requests requests"
echo
echo "| tree | answer bytes | in process median / p99 | HTTP median / p99 | HTTP from write median / p99 | HTTP − in process (median) |"
echo "|---|---|---|---|---|---|"
for tree in "$@"; do
    name=$(basename "$tree" .json)
    inproc=$("$bin/quorvane-bench-server-inprocess" "$tree" "$requests")
    http=$("$client" "$port" "$tree" "$requests")
    read -r bytes in50 in99 <<<"$(awk '{ print $4, $7, $10 }' <<<"$inproc")"
    read -r h50 h99 w50 w99 <<<"$(awk '{ print $7, $10, $15, $18 }' <<<"$http")"
    printf '| %s | %s | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f | %+.2f |\n' "$name" "$bytes" \
        "$in50" "$in99" "$h50" "$h99" "$w50" "$w99" "$(awk -v a="$h50" -v b="$in50" 'BEGIN { print a - b }')"
done
