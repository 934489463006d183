#!/usr/bin/env bash
# Programs built against releases 1.0 and 1.1, on their own shared library and on the new one, print
# the same and exit alike, and no symbol a release exported is dropped: a program built against an
# earlier 1.x runs on a later one unchanged. Needs the repository's whole history.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "programs built against releases 1.0 and 1.1 run alike on the new shared library"
preset shared
need_listed_symbols
new_library=$tree/build-shared/conditional_access
# The stream of the example program of docs/library.md: two packets of PID 0x0001 carrying one CA
# section (the second a repetition), then 10 bytes of a packet cut short.
stream=$scratch/cat.ts
{
    for continuity_counter in 0 1; do
        # sync byte, payload_unit_start_indicator 1 and PID 0x0001, payload only and
        # continuity_counter, pointer_field 0; then the section
        printf '%b' "\\x47\\x40\\x01\\x1${continuity_counter}\\x00"
        printf '\x01\xb0\x18\xff\xff\xc7\x00\x00\x09\x07\x0b\x00\xe1\x00\x01\x02\x03'
        printf '\x09\x04\x18\x00\xe2\x00\x6c\xd5\xd2\xe2'
        head -c $((188 - 5 - 27)) /dev/zero | tr '\0' '\377'
    done
    head -c 10 /dev/zero | tr '\0' '\377'
} >"$stream"
# Runs program $2 of the release in $1 on the shared library in folder $4, keeping its standard
# output and exit status in $1/$2.$3.out, its standard error in $1/$2.$3.err and the loader's
# account of what it loaded in $1/$2.$3.ld.PID. Every symbol is bound at start, so that one
# missing is a failure even where the run does not call it.
run_on_library() {
    local arguments=()
    [[ $2 != ca_section_scan ]] || arguments=("$stream")
    local status=0
    LD_LIBRARY_PATH=$4 LD_BIND_NOW=1 LD_DEBUG=libs LD_DEBUG_OUTPUT="$1/$2.$3.ld" \
        "$1/build/$2" "${arguments[@]}" >"$1/$2.$3.out" 2>"$1/$2.$3.err" || status=$?
    echo "exit status $status" >>"$1/$2.$3.out"
    grep -qF "calling init: $4/libconditional_access.so.1" "$1/$2.$3.ld".* ||
        fail "$2 of $(basename "$1") did not load $4/libconditional_access.so.1"
}
# Each release: its version, its commit, and the programs built against it: its own, and for 1.0
# another project's, ca_pids, whose walk inlined from 1.0's headers calls the library's readers.
for release in "1.0.0 3499efe ca_section_dump ca_pids" \
    "1.1.0 b0486c2 ca_section_dump ca_section_scan"; do
    read -ra fields <<<"$release"
    version=${fields[0]}
    commit=${fields[1]}
    programs=("${fields[@]:2}")
    git cat-file -e "$commit^{commit}" 2>/dev/null ||
        fail "release $version (commit $commit) is not in this clone; the check needs the" \
            "repository's whole history (git fetch --unshallow)"
    old=$scratch/release-$version
    mkdir "$old"
    git archive "$commit" | tar -x -C "$old"
    targets=(conditional_access)
    for program in "${programs[@]}"; do
        [[ $program == ca_pids ]] || targets+=("$program")
    done
    if ! { cmake -S "$old" -B "$old/build" -G Ninja -DBUILD_SHARED_LIBS=ON -DCA_BUILD_TESTS=OFF \
        -DCMAKE_SKIP_BUILD_RPATH=ON && cmake --build "$old/build" --target "${targets[@]}"; } \
        >"$old.log" 2>&1; then
        cat "$old.log"
        fail "release $version did not build"
    fi
    old_library=$old/build/conditional_access
    if [[ " ${programs[*]} " == *" ca_pids "* ]]; then
        g++ -std=c++20 -O2 -o "$old/build/ca_pids" "$old/tests/consumers/ca_pids.cpp" \
            -I "$old/conditional_access/include" -L "$old_library" -lconditional_access
    fi
    dropped=$(exported_symbols "$old_library/libconditional_access.so.1" |
        LC_ALL=C comm -23 - "$listed_symbols")
    [[ -z "$dropped" ]] ||
        fail "release $version exported symbols that $symbol_list no longer lists:"$'\n'"$dropped"
    for program in "${programs[@]}"; do
        run_on_library "$old" "$program" own "$old_library"
        run_on_library "$old" "$program" new "$new_library"
        diff "$old/$program.own.out" "$old/$program.new.out" || {
            cat "$old/$program.new.err"
            fail "$program of release $version prints or exits otherwise on the new library"
        }
    done
    echo "release $version: ${programs[*]} run alike on its own library and on the new one"
done
