#!/usr/bin/env bash
# ca_monitor on many network channels at once: udp_sender sends CHANNELS flows of RTP (payload type
# 33, 1,316-byte payloads) at RATE datagrams a second each for SECONDS, to 127.0.0.1 on CHANNELS
# ports one after another, in a network namespace of the script's own (loopback only), while
# ca_monitor reads them all and serves its metrics, scraped every second with curl. Each run checks
# that the last scrape, made after the sender stopped, counts every packet sent on every channel
# (ca_channel_packets_total, 7 for each datagram), that no channel lost a datagram
# (ca_channel_datagrams_lost_total), that the namespace's `Udp RcvbufErrors` stays 0, that the
# monitor's user and system CPU, over the seconds of sending, stays under 40 % of one core, that
# each scrape took under 100 ms,
# and that its resident memory stays under 16 MiB plus 512 KiB a channel. It prints, for each
# run, the datagrams sent, the packets counted, those lost, RcvbufErrors, the CPU share, the
# slowest and the median scrape, and the resident memory.
# Exit status 0 when every run passes, 1 when one fails, 2 when the run cannot be made.
#
# The receive buffer's limit, net.core.rmem_max, is the host's (a namespace cannot change it): give
# it 8 MiB (`sysctl -w net.core.rmem_max=8388608`); the monitor, as root, asks for 8 MiB a socket.
# Usage: bench/monitor_receive.sh [BUILD] [CHANNELS] [RATE] [RUNS] [SECONDS] [KIND]
#   BUILD     a build directory configured with -DCA_BUILD_BENCHMARKS=ON (default: build)
#   CHANNELS  how many channels (default: 100)
#   RATE      datagrams a second on each (default: 950, 10 Mbit/s; 190 is 2 Mbit/s)
#   RUNS      how many runs (default: 3)
#   SECONDS   how long the sender sends in each (default: 10)
#   KIND      what each channel carries, a kind of bench/make_stream: channel (default), one
#             scrambled program as an IPTV channel comes, or map, the map benchmark's multiplex of
#             10 programs
# Needs root (for the namespace), iproute2, curl and GNU time (/usr/bin/time).
set -euo pipefail

build=$(realpath "${1:-build}")
channels=${2:-100}
rate=${3:-950}
runs=${4:-3}
seconds=${5:-10}
kind=${6:-channel}
first_port=6000
metrics_port=9900
limit=$(sysctl -n net.core.rmem_max)
if ((limit < 8388608)); then
    echo "monitor_receive.sh: net.core.rmem_max is $limit; give it 8 MiB:" \
        "sysctl -w net.core.rmem_max=8388608" >&2
    exit 2
fi
if ! unshare --net true 2>/dev/null; then
    echo "monitor_receive.sh: cannot make a network namespace (run it as root)" >&2
    exit 2
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/monitor_receive.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
"$build/make_stream" "$scratch/channel.ts" 64 --kind="$kind"
echo "net.core.rmem_max $limit; $channels channels of $rate RTP datagrams a second for $seconds s," \
    "each the $kind kind"

# One run inside a new namespace, its figures on one line: "SENT PACKETS LOST RCVBUF_ERRORS USER
# SYSTEM WALL KILOBYTES SLOWEST_SCRAPE MEDIAN_SCRAPE". The monitor stops 6 s after the sender; the
# last scrape is made 2 s after the sender stopped.
one_run() {
    # shellcheck disable=SC2016 # expanded by the namespace's shell, from its arguments
    unshare --net bash -euo pipefail -c '
        scratch=$1 build=$2 channels=$3 rate=$4 seconds=$5 first_port=$6 metrics_port=$7
        ip link set lo up
        operands=()
        for ((channel = 0; channel < channels; ++channel)); do
            operands+=("c$channel=rtp://127.0.0.1:$((first_port + channel))")
        done
        /usr/bin/time -o "$scratch/time" -f "%U %S %e %M" "$build/ca_monitor" --stall=3600 \
            --stop-after="$((seconds + 6))" --listen="127.0.0.1:$metrics_port" "${operands[@]}" \
            >/dev/null 2>"$scratch/monitor.err" &
        monitor=$!
        sleep 1
        "$build/udp_sender" "$scratch/channel.ts" 127.0.0.1 "$first_port" "$rate" "$seconds" rtp \
            "$channels" >"$scratch/sent" &
        sender=$!
        : >"$scratch/scrapes"
        for ((scrape = 0; scrape < seconds + 2; ++scrape)); do
            # A scrape that fails counts as one of 99 s.
            curl -s -f --compressed -o "$scratch/metrics" -w "%{time_total}\n" \
                "http://127.0.0.1:$metrics_port/metrics" >>"$scratch/scrapes" ||
                echo 99 >>"$scratch/scrapes"
            sleep 1
        done
        wait "$sender"
        wait "$monitor" || true
        errors=$(awk "/^Udp: [0-9]/ { print \$6 }" /proc/net/snmp)
        packets=$(awk "/^ca_channel_packets_total\\{/ { sum += \$2 } END { printf \"%d\", sum }" \
            "$scratch/metrics")
        lost=$(awk "/^ca_channel_datagrams_lost_total\\{/ { sum += \$2 } END { printf \"%d\", sum }" \
            "$scratch/metrics")
        slowest=$(sort -n "$scratch/scrapes" | tail -n 1)
        median=$(sort -n "$scratch/scrapes" | awk "{ v[NR] = \$1 } END { print v[int((NR + 1) / 2)] }")
        echo "$(cat "$scratch/sent") $packets $lost $errors $(tail -n 1 "$scratch/time") $slowest $median"
    ' run "$scratch" "$build" "$channels" "$rate" "$seconds" "$first_port" "$metrics_port"
}

failed=0
most_kilobytes=$((16 * 1024 + 512 * channels))
printf '%-4s %10s %11s %6s %8s %6s %9s %9s %11s\n' run datagrams packets lost RcvbufEr cpu% \
    slowest_s median_s resident_KiB
for ((run = 1; run <= runs; ++run)); do
    figures=$(one_run)
    read -r sent packets lost errors user system wall kilobytes slowest median <<<"$figures"
    cpu_share=$(awk -v u="$user" -v s="$system" -v w="$seconds" 'BEGIN { printf "%.1f", 100 * (u + s) / w }')
    printf '%-4s %10s %11s %6s %8s %6s %9s %9s %11s\n' "$run" "$sent" "$packets" "$lost" "$errors" \
        "$cpu_share" "$slowest" "$median" "$kilobytes"
    if ((packets != 7 * sent || lost != 0 || errors != 0 || kilobytes >= most_kilobytes)) ||
        awk -v c="$cpu_share" -v s="$slowest" 'BEGIN { exit !(c >= 40 || s >= 0.1) }'; then
        failed=1
    fi
done
if ((failed)); then
    echo "FAILED: a run lost packets or datagrams, saw RcvbufErrors, took 40 % of a core or more," \
        "a scrape of 100 ms or more, or $most_kilobytes KiB or more"
    exit 1
fi
echo "passed: every packet counted, nothing lost, CPU under 40 % of a core, scrapes under" \
    "100 ms, resident under $most_kilobytes KiB, in $runs of $runs runs"
