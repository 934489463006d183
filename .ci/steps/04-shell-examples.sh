#!/usr/bin/env bash
# Every `$ ` example of the plain fenced blocks of the README, CONTRIBUTING.md and docs/*.md prints
# exactly what the document shows after it, run in the fresh clone where the README's commands
# built build/: a document that shows output is a promise the programs keep.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "the documents' shell examples, in the fresh clone"
need_built_clone
total=0
while read -r document; do
    shell_examples=$scratch/shell_examples/$document
    mkdir -p "$shell_examples"
    extract_shell_examples "$document" "$shell_examples"
    count=$(find "$shell_examples" -name '*.sh' | wc -l)
    [[ $document != README.md ]] || ((count >= 6)) ||
        fail "README.md should show at least six shell examples, not $count"
    if ((count > 0)); then
        run_examples "$shell_examples" "$clone" "$PATH" "$document"
    fi
    echo "$document: $count shell examples print what it says"
    total=$((total + count))
done < <(documents)
echo "$total shell examples in all"
