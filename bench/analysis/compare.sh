#!/usr/bin/env bash
# Whole-process comparison: zadezi-cli analyse against the numpy reference script on the same
# 100 simulator records. Prints per-run wall times, their medians, time per record and the peak
# resident memory (/usr/bin/time -v). Not a test: run it on a quiet machine.
#
#   bench/analysis/compare.sh [BUILD_DIR] [RUNS]     (BUILD_DIR: a Release build, built if needed)
#   NUMPY_SI_RUNS=N (default 1): runs of the reference with the SI value, about 7 minutes each.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
runs=${2:-5}
if [ ! -x "$build/bin/zadezi-cli" ] || [ ! -x "$build/bin/quaxel-sim" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZADEZI_TESTS=OFF -DZADEZI_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" -j4 --target zadezi-cli quaxel-sim >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for seed in $(seq 1 20); do
  for n in 1 2 3 4 5; do
    "$build/bin/quaxel-sim" --seed "$seed" --print-record "$n" >"$work/rec-$seed-$n.csv"
  done
done
files=("$work"/rec-*.csv)
count=${#files[@]}

# measure NAME RUNS COMMAND...: wall seconds of each run and the largest peak RSS.
measure() {
  local name=$1 n=$2
  shift 2
  [ "$n" -gt 0 ] || return 0
  local walls=() peak=0
  for _ in $(seq 1 "$n"); do
    /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
    local wall rss
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$work/time.txt")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    walls+=("$wall")
    [ "$rss" -gt "$peak" ] && peak=$rss
  done
  local median
  median=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}')
  printf '%-34s runs %s  median %7.2f s  per record %8.1f ms  peak RSS %7.1f MB\n' "$name" "${walls[*]}" \
    "$median" "$(awk -v m="$median" -v c="$count" 'BEGIN {print 1000*m/c}')" "$(awk -v k="$peak" 'BEGIN {print k/1024}')"
}

echo "$count records, $(nproc) processors, $(date -u +%FT%TZ)"
ref="$top/tests/analysis/intensity_reference.py"
measure "zadezi-cli analyse" "$runs" "$build/bin/zadezi-cli" analyse "${files[@]}"
# numpy without the OpenBLAS tuning variables some machines set, in this command only.
measure "numpy reference, intensity only" "$runs" env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 "$ref" --no-si "${files[@]}"
measure "numpy reference, with SI value" "${NUMPY_SI_RUNS:-1}" env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 "$ref" "${files[@]}"
