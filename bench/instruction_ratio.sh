#!/usr/bin/env bash
# Whole-process cost of ca_section_dump, as the instructions callgrind counts for one run, set
# against minimal_dump, which prints the same 17 lines with a single write(2).
# Both run with an empty environment and stdout on /dev/null, so the counts repeat exactly.
# Usage: bench/instruction_ratio.sh [build directory configured with -DCA_BUILD_BENCHMARKS=ON]
set -euo pipefail

build=${1:-build}
valgrind=$(command -v valgrind)

instructions() {
    env -i "$valgrind" --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
        sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p'
}

if ! cmp -s <("$build/ca_section_dump") <("$build/minimal_dump"); then
    echo "instruction_ratio.sh: the two programs print different dumps" >&2
    exit 1
fi

program=$(instructions "$build/ca_section_dump")
minimum=$(instructions "$build/minimal_dump")
echo "ca_section_dump: $program instructions"
echo "minimal_dump:    $minimum instructions"
awk -v p="$program" -v m="$minimum" 'BEGIN { printf "ratio:           %.3f (target: at most 1.11)\n", p / m }'
