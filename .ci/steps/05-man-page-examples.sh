#!/usr/bin/env bash
# Every example of the man pages' EXAMPLES sections prints exactly what the page shows, run in the
# fresh clone with its build/ first in PATH, as a reader who built the programs runs them.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "the man pages' examples, in the fresh clone"
need_built_clone
man_examples=$scratch/man_examples
mkdir -p "$man_examples"
for page in "${man_pages[@]}"; do
    extract_man_examples "$page" "$man_examples"
done
count=$(find "$man_examples" -name '*.sh' | wc -l)
((count > 0)) || fail "no example found in the man pages"
run_examples "$man_examples" "$clone" "$clone/build:$PATH" "the man pages"
echo "$count man page examples print what the pages say"
