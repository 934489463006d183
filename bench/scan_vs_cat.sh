#!/usr/bin/env bash
# ca_section_scan against cat on the same file from the page cache: a synthetic stream (the
# conditional access table once every 1000 packets among other PIDs) of MIB MiB is made, read
# once to bring it into the page cache, then each program reads it RUNS times, in turn. Prints
# the median wall time of each, and the scan's largest maximum resident memory.
# Usage: bench/scan_vs_cat.sh [build directory configured with -DCA_BUILD_BENCHMARKS=ON] [MIB] [RUNS]
set -euo pipefail

build=${1:-build}
mib=${2:-256}
runs=${3:-7}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/scan_vs_cat.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
stream=$scratch/stream.ts

"$build/make_stream" "$stream" "$mib"
cat "$stream" >/dev/null

# Prints "SECONDS KILOBYTES" for one run of the command given: the wall time to the microsecond
# (time's own %e has only hundredths), the largest resident memory from time.
measure() {
    local start=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o "$scratch/time" "$@" >/dev/null
    local end=$EPOCHREALTIME
    echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }') $(cat "$scratch/time")"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for ((run = 0; run < runs; ++run)); do
    measure cat "$stream" >>"$scratch/cat"
    measure "$build/ca_section_scan" "$stream" >>"$scratch/scan"
done

cat_seconds=$(cut -d' ' -f1 "$scratch/cat" | median)
scan_seconds=$(cut -d' ' -f1 "$scratch/scan" | median)
scan_kilobytes=$(cut -d' ' -f2 "$scratch/scan" | sort -n | tail -n 1)
awk -v mib="$mib" -v runs="$runs" -v c="$cat_seconds" -v s="$scan_seconds" -v k="$scan_kilobytes" 'BEGIN {
    printf "%d MiB from the page cache, median of %d runs\n", mib, runs
    printf "cat > /dev/null:  %.4f s (%.2f GB/s)\n", c, mib * 1048576 / c / 1e9
    printf "ca_section_scan:  %.4f s (%.2f GB/s), at most %d KiB resident\n", s, mib * 1048576 / s / 1e9, k
}'
