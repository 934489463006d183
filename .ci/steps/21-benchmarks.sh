#!/usr/bin/env bash
# The benchmarks and the performance scripts run, briefly, so that the commands the performance
# figures come from keep working; no figure is checked here.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "benchmarks, smoke run only"
preset benchmark
"$tree/build-benchmark/decode_benchmark" --benchmark_min_time=0.001
"$tree/build-benchmark/stream_benchmark" --benchmark_min_time=0.001
bench/instruction_ratio.sh "$tree/build-benchmark"
bench/scan_vs_cat.sh "$tree/build-benchmark" 16 3 2
