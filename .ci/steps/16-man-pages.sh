#!/usr/bin/env bash
# The man pages format without a warning from man, so that what they say reaches the reader
# as written.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "man pages"
for page in "${man_pages[@]}"; do
    warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z "$warnings" ]] || fail "man --warnings $page: $warnings"
done
echo "no warnings"
