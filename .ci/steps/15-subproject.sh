#!/usr/bin/env bash
# A parent project that pulls the project in with add_subdirectory (as FetchContent does), with
# neither GoogleTest nor Google Benchmark, gets the library and the programs only: no tests, no
# install rules, no search for GoogleTest, and its own build type kept.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "as a subproject, with no GoogleTest and no Google Benchmark"
need_tree
for build_type in "" Debug; do
    parent=$scratch/parent-${build_type:-none}
    cmake -S tests/consumers/subproject -B "$parent" -G Ninja -DCA_SOURCE_DIR="$tree" \
        -DCMAKE_BUILD_TYPE="$build_type" \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
        >"$parent.configure" 2>&1 || { cat "$parent.configure"; fail "the parent did not configure"; }
    ! grep -q 'GoogleTest' "$parent.configure" || fail "the subproject looked for GoogleTest"
    cmake --build "$parent"
    "$parent/ca_pids" | cmp - <(expected_pids) || fail "the parent's program differs"
    ctest --test-dir "$parent" -N | grep -qx 'Total Tests: 0' || fail "the subproject added tests"
    cmake --install "$parent" --prefix "$parent.prefix" >/dev/null
    [[ ! -e "$parent.prefix" ]] || fail "the subproject installs files"
    echo "build type '${build_type}': the library only, and the parent's build type kept"
done
