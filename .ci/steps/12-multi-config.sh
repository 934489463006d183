#!/usr/bin/env bash
# The multi-config preset: Ninja Multi-Config, Debug and Release each built and tested, so that
# nothing depends on a single build type (the tests find the programs of their own configuration).
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "Ninja Multi-Config, Debug and Release"
preset multi-config
