#!/usr/bin/env bash
# The shared preset: the library built shared, and every test passed on it.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "shared library"
preset shared
