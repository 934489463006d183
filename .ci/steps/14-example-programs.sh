#!/usr/bin/env bash
# Every example program of the README, CONTRIBUTING.md and docs/*.md builds against the installed
# package with the project's warnings as errors and prints exactly what the document shows after
# it: the library's examples are programs a caller can copy.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "the documents' example programs, against the installed package"
need_installed
total=0
while read -r document; do
    examples=$scratch/examples/$document
    mkdir -p "$examples"
    extract_programs "$document" "$examples"
    count=$(find "$examples" -name '*.cpp' | wc -l)
    [[ $document != README.md ]] || ((count >= 1)) ||
        fail "README.md should have an example program"
    for source in "$examples"/*.cpp; do
        [[ -f "$source" ]] || continue
        name="$(basename "$source") of $document"
        [[ -f "${source%.cpp}.out" ]] || fail "$document gives no output after $name"
        grep -q '^int main' "$source" || fail "$name has no main"
        # shellcheck disable=SC2046 # pkg-config prints several flags, to be split
        g++ -std=c++20 -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow \
            -Wold-style-cast -Wformat=2 -Werror -o "${source%.cpp}" "$source" \
            $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs conditional_access)
        "${source%.cpp}" </dev/null | diff "${source%.cpp}.out" - ||
            fail "$name prints something else than $document says"
    done
    echo "$document: $count example programs build and print what it says"
    total=$((total + count))
done < <(documents)
((total >= 2)) || fail "the documents should have at least two example programs, not $total"
