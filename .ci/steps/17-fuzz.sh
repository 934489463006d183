#!/usr/bin/env bash
# Each libFuzzer target for 60 s, with the sanitizers: no input crashes, reads out of bounds, has
# undefined behaviour, or breaks the targets' own checks (the same results however a stream is cut
# into blocks). Crashes and timeouts are kept in fuzz/artifacts/ where a developer finds them; new
# inputs go to the scratch folder, so the committed seeds stay as they are.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "fuzzing, 60 s a target"
preset fuzz
artifacts=$repo/fuzz/artifacts
mkdir -p "$artifacts"
# Each target with its seeds and its longest input: the stream targets' inputs reach past the
# 16,384 bytes of the packet format's detection window.
for target in ca_section_fuzzer:corpus:4096 stream_fuzzer:stream_corpus:40000 \
    map_fuzzer:map_corpus:40000 datagram_fuzzer:datagram_corpus:4096; do
    IFS=: read -r fuzzer seeds max_len <<<"$target"
    mkdir -p "$scratch/$seeds"
    "$tree/build-fuzz/$fuzzer" -max_total_time=60 -max_len="$max_len" -print_final_stats=1 \
        -artifact_prefix="$artifacts/$fuzzer-" "$scratch/$seeds" "fuzz/$seeds" ||
        fail "$fuzzer found a failing input; it is in $artifacts"
done
