# shellcheck shell=bash
# What .ci/run and every step of .ci/steps/ share: the step banner and failure, the run's scratch
# folder, the copy of the working tree, the fresh clone, the builds of the presets, the installed
# package, the outputs the documents promise, and the extractors of their examples. Sourced, never
# run. Whatever a step needs is made the first time a step of the run asks for it, so that a step
# run alone (.ci/run --only STEP) sets up what it needs and a whole run makes each thing once.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

step() { printf '\n=== %s\n' "$*"; }
fail() {
    echo "ci: $*" >&2
    exit 1
}

# The run's scratch folder, where everything is built, never in a folder of the developer's:
# .ci/run makes it for all its steps, which it runs one after the other, and removes it at the end;
# a step started by itself makes its own.
if [[ -z "${CI_SCRATCH:-}" ]]; then
    CI_SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/conditional_access-ci.XXXXXX")
    trap 'rm -rf "$CI_SCRATCH"' EXIT
    export CI_SCRATCH
fi
scratch=$CI_SCRATCH

# Runs the command after $1 unless a step of this run already did it under the name $1.
once() {
    local name=$1
    shift
    [[ ! -e "$scratch/done/$name" ]] || return 0
    "$@"
    done_once "$name"
}
# Notes that what `once` calls $1 is done.
done_once() {
    mkdir -p "$scratch/done"
    touch "$scratch/done/$1"
}

# The working tree as it stands, new files included, ignored ones (build folders) left out: the
# presets build inside this copy.
tree=$scratch/tree
need_tree() { once tree copy_tree; }
copy_tree() {
    mkdir "$tree"
    git ls-files -z --cached --others --exclude-standard |
        tar --create --null --files-from=- --ignore-failed-read --file=- 2>/dev/null |
        tar --extract --directory="$tree" --file=-
}

# A fresh clone of what is committed, where the README's commands run as a new user runs them.
clone=$scratch/clone
need_clone() { once clone make_clone; }
make_clone() {
    git clone --quiet "$repo" "$clone"
    if [[ -n "$(git status --porcelain)" ]]; then
        echo "note: the clone has what is committed; the changes not yet committed are checked" \
            "from the presets on"
    fi
}
# The clone built as the README's commands build it, with every program in build/; the step of
# the README's commands, which builds it so, says it is done.
need_built_clone() { once built-clone build_clone; }
build_clone() {
    need_clone
    echo "building the fresh clone as the README's commands do"
    (cd "$clone" && cmake -S . -B build -G Ninja >/dev/null && cmake --build build >/dev/null)
}

# The workflow of the preset $1 (configure, build and, where it has them, the tests), in the tree
# copy, once a run: its build is in $tree/build-$1.
preset() {
    need_tree
    once "preset-$1" run_workflow "$1"
}
run_workflow() {
    echo "the workflow of the preset $1"
    (cd "$tree" && cmake --workflow --preset "$1")
}
# The preset $1 configured, as its workflow leaves it, for what needs its generated files only.
configured_preset() {
    need_tree
    if [[ ! -e "$scratch/done/preset-$1" ]]; then
        once "configure-$1" configure_preset "$1"
    fi
}
configure_preset() { (cd "$tree" && cmake --preset "$1" >/dev/null); }

# The default preset's build installed into $prefix.
prefix=$scratch/prefix
need_installed() {
    preset default
    once installed cmake --install "$tree/build-default" --prefix "$prefix"
}

# What tests/consumers/ca_pids.cpp prints: the CA_PIDs of the library's embedded section.
expected_pids() { printf 'CA_PID:0x600\nCA_PID:0x500\n'; }

# The dump that docs/dump.md shows, under "## Output", after `$ build/ca_section_dump`: its 17
# lines are what ca_section_dump prints, byte for byte, wherever it is built or installed.
expected_dump=$scratch/expected_dump
need_expected_dump() { once expected-dump extract_expected_dump; }
extract_expected_dump() {
    awk '/^## / { section = $0 == "## Output"; next }
         section && /^```/ { if (inside) exit; inside = 1; next }
         inside && $0 == "$ build/ca_section_dump" { dump = 1; next }
         dump { print }' docs/dump.md >"$expected_dump"
    (($(wc -l <"$expected_dump") == 17)) ||
        fail "docs/dump.md's Output section does not show the 17 lines of \`build/ca_section_dump\`"
}

# The README's two commands: the first builds everything and maps an example stream, the second
# runs the tests.
run_command='cmake -S . -B build -G Ninja && cmake --build build && build/ca_stream_map examples/two_programs.ts'
test_command='cmake -S . -B build -G Ninja && cmake --build build && ctest --test-dir build --output-on-failure --no-tests=error'
# The map that the README opens with: its first shell example, which must be the map of the run
# command, and what it prints.
expected_map=$scratch/expected_map
need_expected_map() { once expected-map extract_expected_map; }
extract_expected_map() {
    for command in "$run_command" "$test_command"; do
        grep -qxF "$command" README.md || fail "README.md no longer gives: $command"
    done
    local examples=$scratch/readme_opening
    mkdir -p "$examples"
    extract_shell_examples README.md "$examples"
    [[ -f "$examples/001.sh" && "$(cat "$examples/001.sh")" == "${run_command##*&& }" ]] ||
        fail "README.md's first shell example is not \`${run_command##*&& }\`"
    cp "$examples/001.out" "$expected_map"
}
# Runs the README's run command in folder $1: it must build, end with the map the README shows,
# standard error included, and with the map's exit status; the dump it built must print exactly
# what docs/dump.md shows.
check_run_command() {
    need_expected_map
    need_expected_dump
    local status=0 map_status=0
    (cd "$1" && eval "$run_command") >"$scratch/run_output" 2>&1 || status=$?
    tail -n "$(wc -l <"$expected_map")" "$scratch/run_output" | diff "$expected_map" - || {
        tail -n 40 "$scratch/run_output"
        fail "the README's run command did not end with the map the README shows"
    }
    (cd "$1" && build/ca_stream_map examples/two_programs.ts) >/dev/null 2>&1 ||
        map_status=$?
    ((status == map_status)) ||
        fail "the README's run command ended with status $status, the map alone with $map_status"
    "$1/build/ca_section_dump" | cmp - "$expected_dump" ||
        fail "the dump differs from what docs/dump.md shows"
}

# The documents whose examples CI runs: the README, CONTRIBUTING.md and docs/*.md.
documents() {
    local document
    for document in README.md CONTRIBUTING.md docs/*.md; do
        [[ ! -f "$document" ]] || echo "$document"
    done
}

# Writes each shell example of document $1 into folder $2, as NNN.sh and NNN.out: in each plain
# fenced block, a line "$ COMMAND" is an example, and the lines after it, up to the next command
# or the end of the block, are what it prints, standard error included, whatever its exit status.
extract_shell_examples() {
    awk -v folder="$2" '
        /^```/ { plain = !in_block && $0 == "```"; in_block = !in_block; current = ""; next }
        plain && /^\$ / {
            current = sprintf("%s/%03d", folder, ++count)
            print substr($0, 3) > (current ".sh")
            printf "" > (current ".out")
            next
        }
        plain && current != "" { print > (current ".out") }
    ' "$1"
}

# Writes each example program of document $1 into folder $2: every cpp block is a whole program,
# example_NNN.cpp, and the text block right after it, example_NNN.out, is what it prints.
extract_programs() {
    awk -v folder="$2" '
        /^```cpp$/ { file = sprintf("%s/example_%03d.cpp", folder, ++count); inside = 1; next }
        /^```text$/ && wants_output { sub(/cpp$/, "out", file); inside = 1; next }
        /^```/ { wants_output = inside && file ~ /cpp$/; inside = 0; next }
        /./ { if (!inside) wants_output = 0 }
        inside { print > file }
    ' "$1"
}

# The man pages of the programs.
# shellcheck disable=SC2034 # for the steps that source this file
man_pages=(app/ca_section_dump.1 app/ca_section_scan.1 app/ca_stream_map.1 app/ca_monitor.1)

# Writes each example of man page $1 into folder $2, as NAME.N.sh and NAME.N.out: in its EXAMPLES
# section, each "$ \fBCOMMAND\fP" of a .nf block (the command may go on over lines up to its \fP)
# is an example, and the lines after it, up to the next command or the end of the block, roff's \-
# read as -, are what it prints, standard error included.
extract_man_examples() {
    awk -v folder="$2" -v prefix="$(basename "$1" .1)." '
        /^\.SH / { examples = $0 == ".SH EXAMPLES"; next }
        !examples { next }
        /^\.nf/ { in_block = 1; current = ""; next }
        /^\.fi/ { in_block = 0; current = ""; next }
        !in_block { next }
        { gsub(/\\-/, "-") }
        command_open {
            text = $0
            if (sub(/\\fP$/, "", text)) { command_open = 0 }
            print text > (current ".sh")
            next
        }
        /^\$ \\fB/ {
            count++
            current = folder "/" prefix count
            text = substr($0, 6)
            command_open = !sub(/\\fP$/, "", text)
            print text > (current ".sh")
            printf "" > (current ".out")
            next
        }
        current != "" { print > (current ".out") }
    ' "$1"
}

# Runs each example NNN.sh of folder $1 in folder $2 with the PATH $3, and fails, naming where the
# examples come from ($4), on the first that prints something else than its NNN.out. An example
# reads nothing but what it gives itself: its standard input is empty.
run_examples() {
    local example
    for example in "$1"/*.sh; do
        (cd "$2" && { env -u CI_SCRATCH PATH="$3" bash "$example" </dev/null 2>&1 || true; }) |
            diff "${example%.sh}.out" - ||
            fail "the example \`$(cat "$example")\` of $4 prints something else than it shows"
    done
}

# The symbols of conditional_access/exported_symbols.txt, in $listed_symbols, checked to be in
# order.
symbol_list=conditional_access/exported_symbols.txt
listed_symbols=$scratch/listed_symbols
need_listed_symbols() { once listed-symbols list_symbols; }
list_symbols() {
    grep -v '^#' "$symbol_list" >"$listed_symbols"
    LC_ALL=C sort --check=quiet "$listed_symbols" ||
        fail "$symbol_list is out of order; keep its symbols as LC_ALL=C sort orders them"
}
# The symbols of namespace conditional_access that the shared library $1 exports, in order.
exported_symbols() {
    nm -D --defined-only -C "$1" | cut -d ' ' -f 3- |
        { grep '^conditional_access::' || true; } | LC_ALL=C sort
}
