#!/usr/bin/env bash
# The clang-strict preset: clang++ with the project's warnings as errors, the benchmarks built,
# every test passed; clang-tidy reads its compile commands.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "clang++, warnings as errors"
preset clang-strict
