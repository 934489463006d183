#!/usr/bin/env bash
# The README's two commands in a fresh clone, as a new user runs them: the first builds and prints
# what the README shows, the second builds and passes every test. The clone's build/ is where the
# documents' and the man pages' examples run next.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "the README's commands in a fresh clone"
need_clone
rm -rf "$clone/build"
check_run_command "$clone"
(cd "$clone" && eval "$test_command")
done_once built-clone
