#!/usr/bin/env bash
# The gcc-strict preset: g++ with the project's warnings as errors, the benchmarks built, every test
# passed.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "g++, warnings as errors"
preset gcc-strict
