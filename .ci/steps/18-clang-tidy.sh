#!/usr/bin/env bash
# clang-tidy with the committed .clang-tidy on every source, the fuzz targets from their own build
# (they need its compile flags); any finding fails.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "clang-tidy"
preset clang-strict
preset fuzz
run-clang-tidy -quiet -j "$(nproc)" -p "$tree/build-clang-strict" \
    "$tree/(app|conditional_access|tests|bench)/"
run-clang-tidy -quiet -p "$tree/build-fuzz" "$tree/fuzz/"
