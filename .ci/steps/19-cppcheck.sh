#!/usr/bin/env bash
# cppcheck's warning, performance and portability checks on every source; any finding fails. The
# tests' generated headers come from the gcc-strict preset's configuration.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "cppcheck"
configured_preset gcc-strict
cppcheck --enable=warning,performance,portability --error-exitcode=1 --inline-suppr --quiet \
    --std=c++20 --library=googletest --library=posix \
    -I conditional_access/include -I conditional_access/src -I app/ca_programs/include -I tests \
    -I "$tree/build-gcc-strict/tests/Release" app conditional_access tests bench fuzz
