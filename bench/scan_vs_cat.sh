#!/usr/bin/env bash
# ca_section_scan and ca_stream_map against cat, on the same files from the page cache.
# make_stream makes synthetic streams of MIB MiB each: the scan kind (the conditional access table
# once every 1000 packets among 3 other PIDs) in units of 188, 192 and 204 bytes, and the map kind
# (10 programs, 9 of them scrambled, with their tables, PCRs, ECMs, EMMs, parity changes and PES
# starts) in 188. Each is read
# once to bring it into the page cache. A timed run reads GIB GiB: the file given as K operands,
# K × MIB ≥ GIB × 1024, to cat (to /dev/null) and to the programs alike, so that it lasts long
# enough to be timed on a shared machine. The commands of a comparison take turns (cat, program,
# cat, program, ...) for RUNS rounds. For each it prints the median wall time with the fastest and
# the slowest run, the GB/s of the median, its ratio to cat (and --json's to the text scan), the
# median processor seconds in user space and in the kernel, and its largest resident memory;
# then the programs' largest resident memory for one input of MIB/8 MiB, one of MIB MiB and K of
# them, which should not grow with the input.
# Usage: bench/scan_vs_cat.sh [BUILD] [MIB] [RUNS] [GIB] [KINDS]
#   BUILD  a build directory configured with -DCA_BUILD_BENCHMARKS=ON (default: build)
#   MIB    the size of each file (default: 512)
#   RUNS   rounds of each comparison; figures want 7 or more (default: 7)
#   GIB    what each timed run reads, at least 2 (default: 16); CI's quick run gives 16 3 2
#   KINDS  scan, map or both (default: both): the files made and the programs timed
set -euo pipefail

build=${1:-build}
mib=${2:-512}
runs=${3:-7}
gib=${4:-16}
kinds=${5:-both}
if ((mib < 1 || runs < 1 || gib < 2)); then
    echo "scan_vs_cat.sh: MIB and RUNS must be at least 1, GIB at least 2" >&2
    exit 2
fi
case $kinds in
scan) kind_list=(scan) ;;
map) kind_list=(map) ;;
both) kind_list=(scan map) ;;
*)
    echo "scan_vs_cat.sh: KINDS must be scan, map or both" >&2
    exit 2
    ;;
esac
copies=$(((gib * 1024 + mib - 1) / mib))
small_mib=$(((mib + 7) / 8))
scratch=$(mktemp -d "${TMPDIR:-/tmp}/scan_vs_cat.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# make_file NAME MIB [make_stream's options]: $scratch/NAME.ts, read into the page cache.
make_file() {
    "$build/make_stream" "$scratch/$1.ts" "${@:2}"
    cat "$scratch/$1.ts" >/dev/null
}
if [[ $kinds != map ]]; then
    make_file scan_188 "$mib"
    make_file scan_192 "$mib" --packet-size=192
    make_file scan_204 "$mib" --packet-size=204
    make_file small_scan_188 "$small_mib"
fi
if [[ $kinds != scan ]]; then
    make_file map_188 "$mib" --kind=map
    make_file small_map_188 "$small_mib" --kind=map
fi

# Prints "SECONDS KILOBYTES USER SYSTEM" for one run of the command given, its standard output on
# /dev/null: the wall time to the microsecond (time's own %e has only hundredths), then from time
# the largest resident memory and the processor time in the program and in the kernel for it.
# The run must succeed: every stream here is free of faults.
measure() {
    local start=$EPOCHREALTIME
    /usr/bin/time -f '%M %U %S' -o "$scratch/time" "$@" >/dev/null || {
        echo "scan_vs_cat.sh: failed: ${*:1:2} ..." >&2
        exit 1
    }
    local end=$EPOCHREALTIME
    echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }') $(cat "$scratch/time")"
}

# column_median N FILE: the median of the Nth column of FILE's lines.
column_median() {
    cut -d' ' -f"$1" "$2" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# ratios BASE RUNS: for each round, the time in file RUNS over the time in file BASE (of the run
# just before it), as "MEDIAN (LEAST to MOST)": runs side by side share the machine's load, so
# their ratio varies less than the times do.
ratios() {
    paste -d' ' "$1" "$2" | awk '{ print $(NF / 2 + 1) / $1 }' | sort -n |
        awk '{ v[NR] = $1 } END { printf "%.3f (%.3f to %.3f)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

# The command line of a program named as "NAME [OPTION]...": cat as it is, ours from the build.
command_of() {
    local -a words
    read -ra words <<<"$1"
    [[ ${words[0]} == cat ]] || words[0]=$build/${words[0]}
    echo "${words[@]}"
}

# compare TITLE NAME PROGRAM...: cat and each PROGRAM ("NAME [OPTION]...") in turn, RUNS rounds,
# each run reading $scratch/NAME.ts K times; then a line for each, cat first.
compare() {
    local title=$1 file=$scratch/$2.ts
    local -a commands=(cat "${@:3}") operands=()
    for ((copy = 0; copy < copies; ++copy)); do
        operands+=("$file")
    done
    local bytes=$(($(stat -c %s "$file") * copies))
    rm -f "$scratch"/run.*
    for ((run = 0; run < runs; ++run)); do
        for index in "${!commands[@]}"; do
            # shellcheck disable=SC2046 # the command's words, split on purpose
            measure $(command_of "${commands[index]}") "${operands[@]}" >>"$scratch/run.$index"
        done
    done
    echo
    echo "$title"
    for index in "${!commands[@]}"; do
        local to_cat="" to_text=""
        ((index == 0)) || to_cat=$(ratios "$scratch/run.0" "$scratch/run.$index")
        ((index < 2)) ||
            to_text="  to the text scan: $(ratios "$scratch/run.1" "$scratch/run.$index")"
        local user kernel
        user=$(column_median 3 "$scratch/run.$index")
        kernel=$(column_median 4 "$scratch/run.$index")
        sort -n "$scratch/run.$index" | awk -v name="${commands[index]}" -v bytes="$bytes" \
            -v to_cat="$to_cat" -v to_text="$to_text" -v user="$user" -v kernel="$kernel" '
            { seconds[NR] = $1; if ($2 > kilobytes) kilobytes = $2 }
            END {
                median = seconds[int((NR + 1) / 2)]
                printf "  %-23s %8.4f %8.4f %8.4f %6.2f  %-22s %5.2f %5.2f %5d KiB%s\n", name,
                    median, seconds[1], seconds[NR], bytes / median / 1e9, to_cat, user, kernel,
                    kilobytes, to_text
            }'
    done
}

# The largest resident memory, in KiB, of one run of PROGRAM on the file NAME given COUNT times.
resident() {
    local -a operands=()
    for ((copy = 0; copy < $3; ++copy)); do
        operands+=("$scratch/$2.ts")
    done
    local line kilobytes
    line=$(measure "$build/$1" "${operands[@]}")
    read -r _ kilobytes _ <<<"$line"
    echo "$kilobytes"
}

echo "each run reads $((mib * copies)) MiB from the page cache: a file of $mib MiB given" \
    "$copies times; median of $runs runs, taking turns with cat"
printf '  %-23s %8s %8s %8s %6s  %-22s %5s %5s %9s\n' command "median s" fastest slowest GB/s \
    "to cat (least to most)" user kernel resident
if [[ $kinds != map ]]; then
    compare "scan kind, 188-byte packets" scan_188 ca_section_scan "ca_section_scan --json"
    compare "scan kind, 192-byte units" scan_192 ca_section_scan
    compare "scan kind, 204-byte units" scan_204 ca_section_scan
fi
if [[ $kinds != scan ]]; then
    compare "map kind, 188-byte packets" map_188 ca_stream_map
fi

echo
echo "largest resident memory, KiB: one input of $small_mib MiB, one of $mib MiB," \
    "$copies of $mib MiB"
for kind in "${kind_list[@]}"; do
    program=$([[ $kind == scan ]] && echo ca_section_scan || echo ca_stream_map)
    small=$(resident "$program" "small_${kind}_188" 1)
    once=$(resident "$program" "${kind}_188" 1)
    all=$(resident "$program" "${kind}_188" "$copies")
    printf '  %-16s %8d %8d %8d\n' "$program" "$small" "$once" "$all"
done
