#!/usr/bin/env bash
# Whether quorvane-analyze gives the same bytes on every run of a document, whatever the load
# and the cores: each document runs RUNS times one after another, RUNS times at once side by
# side, and RUNS times at once all pinned to one core (taskset -c 0); each run's output is
# hashed (sha256 of standard output and of standard error, with the exit code) and the table
# counts the distinct outputs per phase and over all three (1 everywhere is the expectation).
# Then, for a few documents, the tray application's answer (offscreen, POST /api/analyze,
# posted 3 times) is compared with the command-line answer: every key, list order and number
# (doubles compared exactly).
#   bench/analysis/determinism.sh [DOCUMENT | DIRECTORY | ARALIA_TREE ...]
# Without arguments: the forests of forest.py ($BENCH_TMP/forests, written when missing)
# and every Aralia tree. Settings (environment):
#   ANALYZE      quorvane-analyze (default build-release/bin, else build/bin)
#   RUNS         runs per phase (8)
#   LIMIT        seconds per run (120; times the runs at once on one core); a document whose
#                first run does not finish is reported as such and not run again
#   SLOW, RUNS_SLOW  documents whose first run takes more than SLOW s (20) get RUNS_SLOW
#                runs per phase (3), so that the whole set fits in an hour
#   MEM_AT_ONCE  bytes that the runs at once may take together (6e9): at most that divided by
#                the first run's peak RSS run at once; above 6e9 the phase holds
#                /tmp/quorvane-bigmem.lock
#   SERVICE      documents compared with the service (default: elf9601 jbd9601 and the first
#                forest); SERVICE= skips the comparison
# Every hash goes to $BENCH_TMP/determinism-hashes.txt. Exits 1 when any document gives more
# than one output. Run it under the bench lock.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
shared=$root/../shared
[ -d "$shared" ] || shared=$root/../../shared
trees=${ARALIA_DIR:-$shared/benchmarks/aralia}
tmp=${BENCH_TMP:-/tmp/quorvane-bench}
runs=${RUNS:-8}
limit=${LIMIT:-120}
slow=${SLOW:-20}
runs_slow=${RUNS_SLOW:-3}
mem_at_once=${MEM_AT_ONCE:-6000000000}
analyze=${ANALYZE:-$root/build-release/bin/quorvane-analyze}
[ -x "$analyze" ] || analyze=$root/build/bin/quorvane-analyze
[ -x "$analyze" ] || { echo "no quorvane-analyze: build first or set ANALYZE" >&2; exit 2; }
mkdir -p "$tmp"
work=$(mktemp -d "$tmp/determinism.XXXXXX")
hashes=$tmp/determinism-hashes.txt
: >"$hashes"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

documents=()
if [ $# -eq 0 ]; then
    [ -d "$tmp/forests" ] || python3 "$here/forest.py" --out "$tmp/forests" >/dev/null || exit 2
    set -- "$tmp/forests" "$trees"
fi
for item in "$@"; do
    if [ -d "$item" ]; then for f in "$item"/*.json; do documents+=("$f"); done
    elif [ -f "$item" ]; then documents+=("$item")
    else documents+=("$trees/$item.json")
    fi
done

# One run, its output hashed into $work/$1.hash: "STDOUT-SHA STDERR-SHA exit CODE".
one() {
    local id=$1
    shift
    "$@" 2>"$work/$id.err" | sha256sum | cut -c1-64 >"$work/$id.out"
    local code=${PIPESTATUS[0]}
    echo "$(cat "$work/$id.out") $(sha256sum <"$work/$id.err" | cut -c1-64) exit $code" >"$work/$id.hash"
    rm -f "$work/$id.out" "$work/$id.err"
}

distinct() { cat "$@" | sort -u | wc -l; }

echo "$("$analyze" --version) ($analyze); $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
echo "| document | first run s | peak MB | runs: one after another / side by side / at once on core 0 | outputs one after another | side by side | on core 0 | all runs | exit | output sha256 (first 16) |"
echo "|---|---|---|---|---|---|---|---|---|---|"
status=0
for document in "${documents[@]}"; do
    name=$(basename "$document" .json)
    rm -f "$work"/*.hash
    /usr/bin/time -f "%e %M" -o "$work/first.time" \
        timeout "$limit" "$analyze" "$document" 2>"$work/first.err" | sha256sum >/dev/null
    code=${PIPESTATUS[0]}
    read -r seconds kb < <(tail -n 1 "$work/first.time")
    if [ "$code" -eq 124 ]; then
        echo "| $name | >$limit | - | - | not finished in $limit s | | | | | |"
        continue
    fi
    n=$runs
    awk -v s="$seconds" -v l="$slow" 'BEGIN { exit !(s > l) }' && n=$runs_slow
    at_once=$(awk -v m="$mem_at_once" -v k="$kb" -v n="$n" 'BEGIN { a = int(m / (k * 1024)); print (a < 1 ? 1 : (a > n ? n : a)) }')
    lock=()
    awk -v a="$at_once" -v k="$kb" 'BEGIN { exit !(a * k * 1024 > 6e9) }' && lock=(flock /tmp/quorvane-bigmem.lock)

    for ((i = 0; i < n; i++)); do one "seq$i" timeout "$limit" "$analyze" "$document"; done
    # Side by side: batches of $at_once started together.
    for phase in par pin; do
        pin=() phase_limit=$limit
        # Runs sharing one core take about at_once times as long.
        [ "$phase" = pin ] && pin=(taskset -c 0) phase_limit=$((limit * at_once))
        for ((i = 0; i < n; i += at_once)); do
            "${lock[@]}" bash -c '
                for ((j = $1; j < $2; j++)); do
                    ( "${@:4}" 2>"$3/'$phase'$j.err" | sha256sum | cut -c1-64 >"$3/'$phase'$j.out"
                      code=${PIPESTATUS[0]}
                      echo "$(cat "$3/'$phase'$j.out") $(sha256sum <"$3/'$phase'$j.err" | cut -c1-64) exit $code" >"$3/'$phase'$j.hash"
                      rm -f "$3/'$phase'$j.out" "$3/'$phase'$j.err" ) &
                done
                wait' _ "$i" "$((i + at_once < n ? i + at_once : n))" "$work" \
                "${pin[@]}" timeout "$phase_limit" "$analyze" "$document"
        done
    done
    for f in "$work"/*.hash; do echo "$name $(basename "$f" .hash) $(cat "$f")" >>"$hashes"; done
    all=$(distinct "$work"/*.hash)
    [ "$all" -eq 1 ] || status=1
    exits=$(awk '{ print $4 }' "$work"/*.hash | sort -u | paste -sd,)
    printf '| %s | %s | %d | %d / %d / %d (%d at once) | %d | %d | %d | %s | %s | %s |\n' \
        "$name" "$seconds" $((kb / 1024)) "$n" "$n" "$n" "$at_once" \
        "$(distinct "$work"/seq*.hash)" "$(distinct "$work"/par*.hash)" "$(distinct "$work"/pin*.hash)" \
        "$all" "$exits" "$(cut -c1-16 "$work"/seq0.hash)"
done

# The service against the command line.
if [ -n "${SERVICE-x}" ]; then
    service_docs=()
    if [ -n "${SERVICE:-}" ]; then
        for item in $SERVICE; do [ -f "$item" ] && service_docs+=("$item") || service_docs+=("$trees/$item.json"); done
    else
        service_docs=("$trees/elf9601.json" "$trees/jbd9601.json")
        first_forest=$(ls "$tmp"/forests/*.json 2>/dev/null | head -1)
        [ -n "$first_forest" ] && service_docs+=("$first_forest")
    fi
    bin=$(dirname "$analyze")
    if [ -x "$bin/QuorvaneDesktop" ]; then
        echo
        (
            . "$here/../server/start-service.sh"
            echo "| document | service answers (3 posts) equal to each other | equal to the command line's | sha256 of the answer's data (first 16) |"
            echo "|---|---|---|---|"
            for document in "${service_docs[@]}"; do
                "$analyze" "$document" >"$work/cli.json" 2>/dev/null
                for i in 1 2 3; do
                    curl -s --max-time "$limit" -H 'Content-Type: application/json' \
                        --data-binary @"$document" "http://127.0.0.1:$port/api/analyze" >"$work/api$i.json"
                done
                python3 - "$(basename "$document" .json)" "$work" <<'EOF'
import hashlib, json, sys
name, work = sys.argv[1], sys.argv[2]
cli = json.load(open(work + "/cli.json", encoding="utf-8"))
answers = [json.load(open("%s/api%d.json" % (work, i), encoding="utf-8")).get("data") for i in (1, 2, 3)]
canonical = [json.dumps(a, ensure_ascii=False, separators=(",", ":")).encode() for a in answers]
print("| %s | %s | %s | %s |" % (name, "yes" if len(set(canonical)) == 1 else "NO",
      "yes" if all(a == cli for a in answers) else "NO", hashlib.sha256(canonical[0]).hexdigest()[:16]))
EOF
                rm -f "$work"/api*.json "$work/cli.json"
            done
        )
    else
        echo "no $bin/QuorvaneDesktop: service not compared" >&2
    fi
fi
exit $status
