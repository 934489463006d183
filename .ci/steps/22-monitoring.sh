#!/usr/bin/env bash
# The operators' files of examples/monitoring/ hold: the alert rules and the Prometheus
# configuration pass promtool, the rules fire as their unit tests say, the dashboard is JSON whose
# queries parse, the systemd unit verifies; and a real scrape of ca_monitor, built in the fresh
# clone, passes `promtool check metrics` and serves every family of docs/monitoring.md's table with
# the type it gives. A check whose tool is not installed is skipped, and says so.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "the monitoring examples, and a scrape of ca_monitor"
monitoring=examples/monitoring
work=$scratch/monitoring
mkdir -p "$work"

have() {
    command -v "$1" >/dev/null || {
        echo "skipped: $2 ($1 is not installed)"
        return 1
    }
}

if have promtool "the alert rules, the Prometheus configuration and the dashboard's queries"; then
    promtool check rules --lint-fatal "$monitoring/alerts.yml"
    promtool check config "$monitoring/prometheus.yml"
    promtool test rules "$monitoring/alerts_test.yml"
fi

dashboard=$monitoring/ca_monitor-dashboard.json
if have jq "the dashboard"; then
    jq -e '[.templating.list[] | .type + ":" + .name] |
           index("datasource:datasource") != null and index("query:channel") != null' \
        "$dashboard" >/dev/null || fail "$dashboard lacks its datasource or channel variable"
    jq -e '[.panels[] | .datasource.uid, .targets[].datasource.uid] | all(. == "${datasource}")' \
        "$dashboard" >/dev/null || fail "a panel of $dashboard does not use the datasource variable"
    # Each query as a recording rule, Grafana's variables given values, so that promtool parses it.
    if command -v promtool >/dev/null; then
        jq -r '"groups:\n  - name: dashboard\n    rules:",
               (.panels[] as $panel | $panel.targets[] |
                "      - record: dashboard:panel_\($panel.id)_\(.refId)",
                "        expr: \(.expr | gsub("\\$channel"; ".*") |
                                   gsub("\\$__rate_interval"; "1m") | tojson)")' \
            "$dashboard" >"$work/dashboard_rules.yml"
        said=$(promtool check rules --lint-fatal "$work/dashboard_rules.yml" 2>&1) ||
            fail "a query of $dashboard does not parse: $said"
        echo "the dashboard's $(grep -c 'record:' "$work/dashboard_rules.yml") queries parse"
    else
        echo "skipped: the dashboard's queries (promtool is not installed)"
    fi
fi

# The environment file as the shell reads it, which is how systemd reads these lines too: each
# channel one NAME=INPUT word.
# shellcheck disable=SC2016 # expanded by the inner shell
channels=$(env -i bash -c 'set -a; source "$1"; echo "$CA_MONITOR_CHANNELS"' _ "$monitoring/ca_monitor.env")
for channel in $channels; do
    [[ $channel =~ ^[A-Za-z0-9_.-]{1,64}=(udp|rtp)://[^[:space:]]+$ ]] ||
        fail "ca_monitor.env: '$channel' is not a channel NAME=INPUT of the network"
done
[[ -n $channels ]] || fail "ca_monitor.env gives no channel"
echo "ca_monitor.env gives $(wc -w <<<"$channels") channels"

need_built_clone
monitor=$clone/build/ca_monitor
[[ -x "$monitor" ]] || fail "the fresh clone built no ca_monitor (is prometheus-cpp-dev installed?)"

if have systemd-analyze "the systemd unit"; then
    # verify needs the program that ExecStart names, and the man page that Documentation names.
    unit=$work/ca_monitor.service
    sed "s|^ExecStart=/usr/local/bin/ca_monitor |ExecStart=$monitor |" \
        "$monitoring/ca_monitor.service" >"$unit"
    grep -q "^ExecStart=$monitor " "$unit" || fail "ca_monitor.service's ExecStart is not /usr/local/bin/ca_monitor"
    mkdir -p "$work/man/man1"
    cp app/ca_monitor.1 "$work/man/man1/"
    said=$(MANPATH=$work/man systemd-analyze verify "$unit" 2>&1) ||
        fail "systemd-analyze verify ca_monitor.service: $said"
    [[ -z "$said" ]] || fail "systemd-analyze verify ca_monitor.service: $said"
    echo "ca_monitor.service verifies"
fi

# The scrape needs curl; what is checked of it, promtool but for the families and the answers.
if have curl "the scrape of ca_monitor"; then
    # A file read to its end and a UDP channel that stalls, on loopback ports free for the run;
    # nothing fails while the monitor runs, so that none is left behind.
    started=0
    for attempt in 1 2 3 4 5; do
        port=$((20000 + RANDOM % 40000))
        "$monitor" --listen="127.0.0.1:$port" file=examples/two_programs.ts \
            "stalled=udp://127.0.0.1:$((port + 1))" >"$work/monitor_output" 2>&1 &
        monitor_pid=$!
        for _ in $(seq 50); do
            if curl -sf "http://127.0.0.1:$port/metrics" >"$work/scrape" &&
                grep -q '^ca_faults_total{channel="stalled",kind="input_stalled"} 1$' \
                    "$work/scrape"; then
                started=1
                break
            fi
            kill -0 "$monitor_pid" 2>/dev/null || break
            sleep 0.1
        done
        ((started)) && break
        kill "$monitor_pid" 2>/dev/null || true
        wait "$monitor_pid" || true
        echo "attempt $attempt on port $port: no scrape with the stalled channel"
        cat "$work/monitor_output"
    done
    ((started)) || fail "no scrape of ca_monitor showed its stalled channel"
    headers=$(curl -sfD - -o /dev/null "http://127.0.0.1:$port/metrics" || true)
    other=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/" || true)
    kill -TERM "$monitor_pid"
    status=0
    wait "$monitor_pid" || status=$?
    # The stall and the example's silent ECM PID are faults: 1.
    ((status == 1)) || fail "ca_monitor ended with status $status at SIGTERM, not 1"
    grep -qi '^content-type: text/plain' <<<"$headers" ||
        fail "the scrape's Content-Type is not text/plain: $headers"
    [[ $other == 404 ]] || fail "GET / answered $other, not 404"
    grep -q '^ca_channel_packets_total{channel="file"} 600$' "$work/scrape" ||
        fail "the scrape does not count the file's 600 packets"
    # docs/monitoring.md's table, "| `FAMILY` | TYPE | ...", against the scrape's "# TYPE" lines.
    # shellcheck disable=SC2016 # the backquotes are Markdown's
    sed -n 's/^| `\(ca_[a-z_]*\)` | \([a-z]*\).*/\1 \2/p' docs/monitoring.md | sort >"$work/table"
    sed -n 's/^# TYPE \(ca_[a-z_]*\) \([a-z]*\)$/\1 \2/p' "$work/scrape" | sort >"$work/served"
    (($(wc -l <"$work/table") > 0)) || fail "docs/monitoring.md has no table of the metrics"
    diff "$work/table" "$work/served" ||
        fail "docs/monitoring.md's table (<) and the families served (>) differ"
    echo "a scrape of ca_monitor serves the $(wc -l <"$work/table") families of docs/monitoring.md"
    if have promtool "promtool check metrics on the scrape"; then
        promtool_said=$(promtool check metrics <"$work/scrape" 2>&1) ||
            fail "promtool check metrics on the scrape: $promtool_said"
        [[ -z "$promtool_said" ]] || fail "promtool check metrics on the scrape: $promtool_said"
        echo "promtool check metrics finds nothing to say of the scrape"
    fi
fi
