# Sourced by the server benchmarks: starts the tray application from "$bin" offscreen in a
# temporary folder of its own ($tmp), stops it and removes the folder on exit, and sets
# $port to the port its log announces.
tmp=$(mktemp -d)
TMPDIR=$tmp XDG_RUNTIME_DIR=$tmp QT_QPA_PLATFORM=offscreen "$bin/QuorvaneDesktop" >"$tmp/app.log" 2>&1 &
app=$!
trap 'kill -TERM $app; wait $app || true; rm -rf "$tmp"' EXIT
for _ in $(seq 200); do
    port=$(grep -oP '健康检查: GET  http://localhost: \K[0-9]+' "$tmp/app.log" || true)
    [ -n "$port" ] && break
    sleep 0.05
done
[ -n "$port" ] || { cat "$tmp/app.log"; exit 1; }
