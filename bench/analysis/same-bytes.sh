#!/usr/bin/env bash
# Whether two builds of quorvane-analyze give the same bytes: standard output, standard error
# and exit code of each on every document, with the same options, plus the time and peak RSS
# of both (/usr/bin/time).
#   bench/analysis/same-bytes.sh OLD_ANALYZE NEW_ANALYZE [OPTION...] -- DOCUMENT...
# A DOCUMENT that is not a file names an Aralia tree (shared/benchmarks/aralia/NAME.json).
# Reports (--output) are compared too, made with SOURCE_DATE_EPOCH fixed. Prints one line per
# document and exits 1 when any differs.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# The shared folder next to the repository, or next to the folder of its worktrees.
shared=$root/../shared
[ -d "$shared" ] || shared=$root/../../shared
trees=${ARALIA_DIR:-$shared/benchmarks/aralia}
old=$1 new=$2
shift 2
options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
[ $# -gt 0 ] && shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1700000000}
status=0
for document in "$@"; do
    [ -f "$document" ] || document=$trees/$document.json
    for side in old new; do
        program=${!side}
        args=()
        for option in "${options[@]}"; do args+=("${option//@REPORT@/$tmp/$side.xml}"); done
        /usr/bin/time -f "%e %M" -o "$tmp/$side.time" "$program" "${args[@]}" "$document" \
            >"$tmp/$side.out" 2>"$tmp/$side.err"
        echo $? >"$tmp/$side.code"
    done
    same=same
    for part in out err code; do cmp -s "$tmp/old.$part" "$tmp/new.$part" || same=DIFFERENT; done
    if [ -f "$tmp/old.xml" ] || [ -f "$tmp/new.xml" ]; then
        cmp -s "$tmp/old.xml" "$tmp/new.xml" || same=DIFFERENT
    fi
    [ "$same" = same ] || status=1
    read -r old_s old_kb < <(tail -n 1 "$tmp/old.time")
    read -r new_s new_kb < <(tail -n 1 "$tmp/new.time")
    printf '%s: %s (exit %s; old %s s %s MB, new %s s %s MB, %s bytes)\n' \
        "$(basename "$document")" "$same" "$(cat "$tmp/new.code")" "$old_s" $((old_kb / 1024)) \
        "$new_s" $((new_kb / 1024)) "$(stat -c %s "$tmp/new.out")"
    rm -f "$tmp"/old.* "$tmp"/new.*
done
exit $status
