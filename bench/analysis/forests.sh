#!/usr/bin/env bash
# Wall time and peak RSS of quorvane-analyze against SCRAM 0.16.2 side by side on shared-event
# forests (forest.py) or any other NAME.json + NAME.xml pairs (the Aralia trees), with the
# product count and P(top) of both; prints a Markdown table, worst time ratio first.
#   bench/analysis/forests.sh [MODEL_DIR | NAME.json ...]
# Without arguments the forests of forest.py's default list are written to
# $BENCH_TMP/forests (default BENCH_TMP /tmp/quorvane-bench) and measured. Each model runs
# REPEAT times (default 3) in alternation, SCRAM then ours; the table gives medians and the
# median of the pairwise ratios (ours / SCRAM). Both run as their users would:
#   scram --bdd --probability true --importance true -l 1000 -o /dev/stdout NAME.xml
#   quorvane-analyze NAME.json
# both writing into a pipe that counts and keeps the first 64 MB (an Aralia answer can take
# 20 GB of disk), each under `timeout $LIMIT prlimit --as=$MEM` (default 120 s, 10 GB). A tool that does
# not finish on the first run is not run again on that model. Trees with not/xor gates are
# left out (our prime implicants are a different family from SCRAM's products).
#   ANALYZE     quorvane-analyze to run (default build-release/bin, else build/bin)
#   SLOW        a model whose first SCRAM run takes more than SLOW s (30) runs only once
#   SCRAM_SKIP  names of models SCRAM is not run on (say, those it did not finish within the
#               limit in an earlier run; the table says so)
# Wall time is taken around the capped command (EPOCHREALTIME, ms), peak RSS and the exit
# status from /usr/bin/time -v. P(top) agrees when ours printed with SCRAM's 6 digits is
# SCRAM's text (or within its rounding). Run it under the bench lock.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tmp=${BENCH_TMP:-/tmp/quorvane-bench}
repeat=${REPEAT:-3}
slow=${SLOW:-30}
limit=${LIMIT:-120}
mem=${MEM:-10000000000}
analyze=${ANALYZE:-$root/build-release/bin/quorvane-analyze}
[ -x "$analyze" ] || analyze=$root/build/bin/quorvane-analyze
[ -x "$analyze" ] || { echo "no quorvane-analyze: build first or set ANALYZE" >&2; exit 2; }
command -v scram >/dev/null || { echo "scram is not installed (bench/deps.txt)" >&2; exit 2; }
mkdir -p "$tmp"
work=$(mktemp -d "$tmp/forests-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

models=()
if [ $# -eq 0 ]; then
    python3 "$here/forest.py" --out "$tmp/forests" >/dev/null || exit 2
    set -- "$tmp/forests"
fi
for item in "$@"; do
    if [ -d "$item" ]; then
        for f in "$item"/*.json; do models+=("${f%.json}"); done
    else
        models+=("${item%.json}")
    fi
done

# Runs "$@" capped, its standard output into a counter (never to disk: an answer can take
# tens of GB): the first 64 MB are kept in $work/$sink.head for the figures, and lines that
# match $pattern are counted into $work/$sink.count. Sets $wall (s), $kb (peak RSS) and
# $code (124: time limit).
run() {
    local start end
    start=$EPOCHREALTIME
    /usr/bin/time -v -o "$work/time" timeout "$limit" prlimit --as="$mem" "$@" 2>"$work/$sink.err" |
        { head -c 64000000 >"$work/$sink.head"; cat "$work/$sink.head" -; } |
        grep -c -- "$pattern" >"$work/$sink.count"
    code=${PIPESTATUS[0]}
    end=$EPOCHREALTIME
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    kb=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/time")
    grep -q 'Command terminated by signal' "$work/time" && code=$((128 + $(sed -n 's/.*by signal //p' "$work/time")))
}

median() { sort -g | awk '{ a[NR] = $1 } END { if (NR) print a[int((NR + 1) / 2)]; else print "-" }'; }

# "products probability" of the first sum-of-products of a SCRAM report.
scram_figures() {
    grep -m1 -o '<sum-of-products [^>]*>' "$1" |
        sed -E 's/.* products="([0-9]+)".* probability="([^"]+)".*/\1 \2/'
}

# P(top) of our answer (the top is the gate no gate references: r1 here): its entry in
# "eventProbabilities", which comes before the list.
our_top() {
    awk -v top="\"eventSn\": \"$2\"," '
        /^    "eventProbabilities": \[/ { inside = 1 }
        inside && index($0, top) { found = 1 }
        found && /"probability":/ { sub(/.*"probability": /, ""); sub(/,$/, ""); print; exit }
        /^    "minimalCutSets"/ { exit }' "$1"
}

agrees() { # ours scram: ours rounded to SCRAM's 6 digits, or within that rounding
    awk -v o="$1" -v s="$2" 'BEGIN { d = o - s; if (d < 0) d = -d; m = s < 0 ? -s : s
        print (sprintf("%.6g", o) == s || d <= 5e-6 * m) ? "yes" : "NO" }'
}

rows=$work/rows
: >"$rows"
echo "$("$analyze" --version) ($analyze)" >&2
echo "$(scram --version 2>&1 | head -1); $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg); limit ${limit} s, ${mem} bytes; $repeat alternations" >&2
for model in "${models[@]}"; do
    name=$(basename "$model")
    json=$model.json xml=$model.xml
    [ -f "$json" ] && [ -f "$xml" ] || { echo "$name: needs $json and $xml" >&2; continue; }
    grep -q '"not-gate"\|"xor-gate"' "$json" && { echo "$name: not/xor gates, not compared" >&2; continue; }
    gates=$(grep -c '<define-gate' "$xml")
    events=$(grep -o '"type":\s*"basic-event"' "$json" | wc -l)
    s_walls=() o_walls=() s_kbs=() o_kbs=() ratios=()
    s_state=ok o_state=ok s_fig="- -" o_fig="- -" runs=$repeat
    case " ${SCRAM_SKIP:-} " in *" $name "*) s_state="not run (SCRAM_SKIP)" ;; esac
    for ((r = 0; r < runs; r++)); do
        s_wall=
        if [ "$s_state" = ok ]; then
            sink=scram pattern='<sum-of-products ' \
                run scram --bdd --probability true --importance true -l 1000 -o /dev/stdout "$xml"
            if [ "$code" -eq 0 ]; then
                s_walls+=("$wall") s_kbs+=("$kb") s_wall=$wall
                awk -v s="$wall" -v l="$slow" 'BEGIN { exit !(s > l) }' && runs=1
                [ "$r" -eq 0 ] && s_fig=$(scram_figures "$work/scram.head")
            elif [ "$code" -eq 124 ]; then s_state=">$limit s"
            else s_state="failed after $wall s ($code: $(tail -c 60 "$work/scram.err" | tr '\n|' '  '))"
            fi
            rm -f "$work"/scram.*
        fi
        if [ "$o_state" = ok ]; then
            sink=ours pattern='^        \[$' run "$analyze" "$json"
            if [ "$code" -eq 0 ]; then
                o_walls+=("$wall") o_kbs+=("$kb")
                [ "$r" -eq 0 ] && o_fig="$(cat "$work/ours.count") $(our_top "$work/ours.head" r1)"
                [ -n "$s_wall" ] && ratios+=("$(awk -v a="$wall" -v b="$s_wall" 'BEGIN { printf "%.3f", a / b }')")
            elif [ "$code" -eq 124 ]; then o_state=">$limit s"
            else o_state="failed after $wall s ($code: $(tail -c 60 "$work/ours.err" | tr '\n|' '  '))"
            fi
            rm -f "$work"/ours.*
        fi
        [ "$s_state" != ok ] && [ "$o_state" != ok ] && break
    done
    cell_s() { if [ ${#s_walls[@]} -gt 0 ]; then printf '%s' "${s_walls[@]/%/$'\n'}" | median; else echo "$s_state"; fi; }
    cell_o() { if [ ${#o_walls[@]} -gt 0 ]; then printf '%s' "${o_walls[@]/%/$'\n'}" | median; else echo "$o_state"; fi; }
    mb() { [ $# -gt 0 ] && printf '%s\n' "$@" | median | awk '{ printf "%.0f", $1 / 1024 }' || echo -; }
    ratio=$( [ ${#ratios[@]} -gt 0 ] && printf '%s\n' "${ratios[@]}" | median | xargs printf '%.2f' || echo -)
    read -r s_sets s_top <<<"$s_fig"
    read -r o_sets o_top <<<"$o_fig"
    same=-
    if [ "$s_sets" != - ] && [ "$o_sets" != - ]; then
        same=$([ "$s_sets" = "$o_sets" ] && echo yes || echo NO)
        [ "$o_top" != - ] && same="$same / $(agrees "$o_top" "$s_top")"
    fi
    o_top_cell=$([ "$o_top" != - ] && printf '%.6g' "$o_top" || echo -)
    row="| $name | $gates | $events | $(cell_s) | $(cell_o) | $ratio | $(mb "${s_kbs[@]}") | $(mb "${o_kbs[@]}") | $s_sets | $o_sets | $s_top | $o_top_cell | $same |"
    echo "$row" >&2
    # Sort key: the ratio, then models SCRAM does not finish (ours first where it does not either).
    key=$ratio
    [ "$key" = - ] && key=$([ ${#o_walls[@]} -gt 0 ] && echo 0 || echo 1000000)
    printf '%s\t%s\n' "$key" "$row" >>"$rows"
done
echo "| model | gates | events | SCRAM s | ours s | ratio ours/SCRAM | SCRAM MB | ours MB | products SCRAM | products ours | P(top) SCRAM | P(top) ours | products / P(top) agree |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
sort -t$'\t' -k1,1gr "$rows" | cut -f2-
