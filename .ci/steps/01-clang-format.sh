#!/usr/bin/env bash
# Every C and C++ source is formatted as the committed .clang-format says, so that a diff shows
# only what changed.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "clang-format"
git ls-files '*.cpp' '*.hpp' '*.c' | xargs clang-format --dry-run --Werror
