#!/usr/bin/env bash
# ca_stream_map on a network input at 1 Gbit/s: udp_sender sends a synthetic capture of 10
# programs (make_stream's map kind) as 94,985 raw datagrams of 1,316 bytes a second for SECONDS to
# udp://127.0.0.1, in a network namespace of the script's own (loopback only), while ca_stream_map
# reads it with --stop-after. Each run checks that the map counts every packet sent (7 for each
# datagram), that the namespace's `Udp RcvbufErrors` (/proc/net/snmp) stays 0, and that the
# program's user CPU stays under 10 % of its run; it prints the datagrams sent, the packets
# counted, the datagrams lost, RcvbufErrors and the program's user, system and wall seconds.
# Exit status 0 when every run passes, 1 when one fails, 2 when the run cannot be made.
#
# The receive buffer's limit, net.core.rmem_max, is the host's (a namespace cannot change it), so
# it must be at least 4 MiB: `sysctl -w net.core.rmem_max=8388608`. As root the program passes
# the limit anyway (SO_RCVBUFFORCE); with --unprivileged it runs without CAP_NET_ADMIN, so that
# the limit holds as for any user, and the runs only report what was lost.
# Usage: bench/network_receive.sh [--unprivileged] [BUILD] [RUNS] [SECONDS]
#   BUILD    a build directory configured with -DCA_BUILD_BENCHMARKS=ON (default: build)
#   RUNS     how many runs (default: 3)
#   SECONDS  how long the sender sends in each (default: 10)
# Needs root (for the namespace), iproute2, jq and GNU time (/usr/bin/time).
set -euo pipefail

unprivileged=false
if [[ ${1:-} == --unprivileged ]]; then
    unprivileged=true
    shift
fi
build=$(realpath "${1:-build}")
runs=${2:-3}
seconds=${3:-10}
rate=94985
port=5000
limit=$(sysctl -n net.core.rmem_max)
if ! $unprivileged && ((limit < 4194304)); then
    echo "network_receive.sh: net.core.rmem_max is $limit; give it 4 MiB or more:" \
        "sysctl -w net.core.rmem_max=8388608" >&2
    exit 2
fi
if ! unshare --net true 2>/dev/null; then
    echo "network_receive.sh: cannot make a network namespace (run it as root)" >&2
    exit 2
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/network_receive.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
"$build/make_stream" "$scratch/map.ts" 64 --kind=map

receiver=("$build/ca_stream_map")
if $unprivileged; then
    receiver=(setpriv --inh-caps=-net_admin --bounding-set=-net_admin "${receiver[@]}")
fi
echo "net.core.rmem_max $limit; $rate datagrams a second for $seconds s;" \
    "$($unprivileged && echo "without" || echo "with") CAP_NET_ADMIN"

# One run inside a new namespace: the figures of the run on one line, "SENT PACKETS RCVBUF_ERRORS
# USER SYSTEM WALL".
one_run() {
    # shellcheck disable=SC2016 # expanded by the namespace's shell, from its arguments
    unshare --net bash -euo pipefail -c '
        ip link set lo up
        /usr/bin/time -o "$1/time" -f "%U %S %e" "${@:6}" --json --stall=3600 \
            --stop-after="$(($4 + 2))" "udp://127.0.0.1:$5" >"$1/map.json" 2>/dev/null &
        receiver=$!
        sleep 0.5
        sent=$("$2/udp_sender" "$1/map.ts" 127.0.0.1 "$5" "$3" "$4")
        wait "$receiver" || (($? == 1)) # faults of the capture cut where it repeats
        errors=$(awk "/^Udp: [0-9]/ { print \$6 }" /proc/net/snmp)
        echo "$sent $(jq -r .packets "$1/map.json") $errors $(tail -n 1 "$1/time")"
    ' run "$scratch" "$build" "$rate" "$seconds" "$port" "${receiver[@]}"
}

failed=0
printf '%-4s %10s %10s %9s %8s %8s %8s %8s %7s\n' run datagrams packets lost lost% \
    RcvbufEr user_s sys_s user%
for ((run = 1; run <= runs; ++run)); do
    figures=$(one_run)
    read -r sent packets errors user system wall <<<"$figures"
    lost=$((sent - packets / 7))
    lost_share=$(awk -v l="$lost" -v s="$sent" 'BEGIN { printf "%.3f", 100 * l / s }')
    user_share=$(awk -v u="$user" -v w="$wall" 'BEGIN { printf "%.1f", 100 * u / w }')
    printf '%-4s %10s %10s %9s %8s %8s %8s %8s %7s\n' "$run" "$sent" "$packets" "$lost" \
        "$lost_share" "$errors" "$user" "$system" "$user_share"
    if ((packets != 7 * sent || errors != 0)) ||
        awk -v u="$user" -v w="$wall" 'BEGIN { exit !(u >= 0.1 * w) }'; then
        failed=1
    fi
done
if $unprivileged; then
    exit 0
fi
if ((failed)); then
    echo "FAILED: a run lost packets, saw RcvbufErrors or took 10 % of user CPU or more"
    exit 1
fi
echo "passed: every packet counted, no RcvbufErrors, user CPU under 10 %, in $runs of $runs runs"
