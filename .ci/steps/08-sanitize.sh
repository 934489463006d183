#!/usr/bin/env bash
# The sanitize preset: every test under AddressSanitizer and UndefinedBehaviorSanitizer, with
# bounds-checked std::span, so that no input reads or writes out of bounds or has undefined
# behaviour.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "address and undefined behaviour sanitizers"
preset sanitize
