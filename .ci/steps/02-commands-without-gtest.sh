#!/usr/bin/env bash
# The README's commands in a fresh clone on a machine without GoogleTest: the programs still
# build and run, configuring warns once that the tests are not built, naming libgtest-dev, and the
# test command fails, naming it too, rather than pass with no test run.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "the README's commands in a fresh clone, on a machine without GoogleTest"
need_clone
rm -rf "$clone/build"
(cd "$clone" && cmake -S . -B build -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON) \
    >"$scratch/no_gtest_configure" 2>&1 || fail "configuring without GoogleTest failed"
cat "$scratch/no_gtest_configure"
(($(grep -c 'GoogleTest was not found' "$scratch/no_gtest_configure") == 1)) ||
    fail "configuring without GoogleTest should warn exactly once"
grep -q libgtest-dev "$scratch/no_gtest_configure" || fail "the warning does not name libgtest-dev"
check_run_command "$clone"
if (cd "$clone" && eval "$test_command") >"$scratch/no_gtest_test" 2>&1; then
    fail "the README's test command passed without GoogleTest"
fi
grep -q libgtest-dev "$scratch/no_gtest_test" ||
    fail "the README's test command without GoogleTest does not name libgtest-dev"
echo "the test command failed, naming libgtest-dev, as it should"
