#!/usr/bin/env bash
# The shared library is an ABI: it exports exactly the symbols that
# conditional_access/exported_symbols.txt lists, from the shared preset's g++ Release build and
# from a clang++ Debug one, which inlines nothing and so emits every inline function the library
# calls. The ABI changes only by an edit of that list.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "the shared library exports what conditional_access/exported_symbols.txt lists"
preset shared
need_listed_symbols
shared_debug=$scratch/shared-clang-debug
cmake -S "$tree" -B "$shared_debug" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DBUILD_SHARED_LIBS=ON -DCA_BUILD_TESTS=OFF -DCA_INSTALL=OFF >/dev/null
cmake --build "$shared_debug" --target conditional_access
for build in "$tree/build-shared" "$shared_debug"; do
    library=$build/conditional_access/libconditional_access.so.1
    exported_symbols "$library" >"$scratch/exported_symbols"
    diff -u --label "$symbol_list" --label "exported by $library" \
        "$listed_symbols" "$scratch/exported_symbols" ||
        fail "the shared library exports other symbols than $symbol_list lists (-: listed only," \
            "+: exported only); the ABI changes only by an edit of that list"
done
echo "both builds export the $(wc -l <"$listed_symbols") symbols listed"
