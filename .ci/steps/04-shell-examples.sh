#!/usr/bin/env bash
# Every `$ ` example of the README's plain fenced blocks prints exactly what the README shows
# after it, run in the fresh clone where the README's commands built build/: a document that
# shows output is a promise the programs keep.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "the README's shell examples, in the fresh clone"
need_built_clone
shell_examples=$scratch/shell_examples
mkdir -p "$shell_examples"
extract_shell_examples README.md "$shell_examples"
count=$(find "$shell_examples" -name '*.sh' | wc -l)
((count >= 6)) || fail "README.md should show at least six shell examples, not $count"
run_examples "$shell_examples" "$clone" "$PATH" README.md
echo "$count shell examples print what the README says"
