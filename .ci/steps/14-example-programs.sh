#!/usr/bin/env bash
# Every example program of the README builds against the installed package with the project's
# warnings as errors and prints exactly what the README shows after it: the library's examples
# are programs a caller can copy.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "the README's example programs, against the installed package"
need_installed
examples=$scratch/examples
mkdir -p "$examples"
extract_programs README.md "$examples"
count=$(find "$examples" -name '*.cpp' | wc -l)
((count >= 2)) || fail "README.md should have at least two example programs, not $count"
for source in "$examples"/*.cpp; do
    [[ -f "${source%.cpp}.out" ]] || fail "README.md gives no output after $(basename "$source")"
    grep -q '^int main' "$source" || fail "$(basename "$source") of README.md has no main"
    # shellcheck disable=SC2046 # pkg-config prints several flags, to be split
    g++ -std=c++20 -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow \
        -Wold-style-cast -Wformat=2 -Werror -o "${source%.cpp}" "$source" \
        $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs conditional_access)
    "${source%.cpp}" | diff "${source%.cpp}.out" - ||
        fail "$(basename "$source") of README.md prints something else than the README says"
done
echo "$count example programs build and print what the README says"
