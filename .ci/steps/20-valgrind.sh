#!/usr/bin/env bash
# valgrind memcheck, leaks included, on the programs of the gcc-strict build: the dump, and
# the stream programs on the stream seeds and the examples, as files and through a pipe, so that an
# error the sanitizers' build hides shows in the build users get.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "valgrind memcheck"
preset gcc-strict
need_expected_dump
valgrind --leak-check=full --errors-for-leak-kinds=all --error-exitcode=1 \
    "$tree/build-gcc-strict/ca_section_dump" | cmp - "$expected_dump"
# The seeds hold faults on purpose, so only valgrind's own status counts. Runs the program $1 of
# the strict g++ build under valgrind on the arguments after it.
under_valgrind() {
    local program=$1
    shift
    valgrind --leak-check=full --errors-for-leak-kinds=all --error-exitcode=99 --quiet \
        "$tree/build-gcc-strict/$program" "$@" >/dev/null 2>"$scratch/valgrind_$program" || {
        (($? != 99)) || { cat "$scratch/valgrind_$program"; fail "valgrind found errors in $program"; }
    }
}
for program in ca_section_scan ca_stream_map; do
    under_valgrind "$program" fuzz/stream_corpus/* examples/*
    under_valgrind "$program" --json --packet-size=204 examples/*
    cat fuzz/stream_corpus/* examples/two_programs.ts | under_valgrind "$program"
done
# The monitor reads them all at once, on threads of its own.
under_valgrind ca_monitor --threads=4 fuzz/stream_corpus/* examples/*
under_valgrind ca_monitor --json --report-every=0.001 --threads=2 examples/*
cat fuzz/stream_corpus/* examples/two_programs.ts | under_valgrind ca_monitor piped=-
echo "no errors"
