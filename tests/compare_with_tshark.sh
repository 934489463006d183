#!/usr/bin/env bash
# Compares the map with tshark's dissection, by hand (CI does not run it; it needs tshark, a
# Debian package): for each stream, the PAT's programs, each PMT (its PID, program_number,
# PCR_PID, streams and CA descriptors) and the service_type and names of each program's service
# in the SDT, as ca_stream_map --json gives them and as tshark -T json does. Prints "agrees" or
# the difference, part by part; the exit status is 1 when a part differs.
#
#   tests/compare_with_tshark.sh BUILD_FOLDER [FILE]...
#
# With no FILE, the streams of `write_example_streams --comparison` (tests/comparison_streams.hpp)
# and examples/two_programs.ts, written to a temporary folder. BUILD_FOLDER is where
# ca_stream_map and write_example_streams were built (build, build-gcc-strict, ...).
set -euo pipefail

if (($# < 1)); then
    echo "usage: $0 BUILD_FOLDER [FILE]..." >&2
    exit 2
fi
build=$1
shift
command -v tshark >/dev/null || { echo "$0: tshark is needed (apt-get install tshark)" >&2; exit 2; }
command -v jq >/dev/null || { echo "$0: jq is needed (apt-get install jq)" >&2; exit 2; }

if (($# == 0)); then
    folder=$(mktemp -d)
    trap 'rm -rf "$folder"' EXIT
    "$build/write_example_streams" --comparison "$folder"
    set -- "$folder"/*.ts "$(dirname "$0")/../examples/two_programs.ts"
fi

# Both sides as one object of sorted parts: "PAT" [[program_number, PID]..], "PMTs"
# [{PID, program_number, PCR_PID, streams [[stream_type, elementary_PID]..], CA [[CA_system_ID,
# CA_PID]..]}..], "services" [{service_id, service_type, provider_name, service_name}..].
ours='
    [.programs[], .unlisted_programs[]] as $programs
    | {PAT: [(.PAT.programs // [])[] | [.program_number, .PID]] | sort,
       PMTs: [$programs[] | select(.PMT != null)
              | {PID: .program_map_PID, program_number, PCR_PID: .PMT.PCR_PID,
                 streams: [.PMT.streams[] | [.stream_type, .elementary_PID]],
                 CA: [.PMT.CA[], .PMT.streams[].CA[] | [.CA_system_ID, .CA_PID]] | unique}]
             | sort_by(.PID, .program_number),
       services: [$programs[] | select(.service != null)
                  | {service_id: .program_number, service_type: .service.service_type,
                     provider_name: .service.provider_name, service_name: .service.service_name}]
                 | unique_by(.service_id)}'
# tshark gives hexadecimal strings, each field of a packet as an array; the last PMT of each PID
# and program_number counts, and the services of the programs the map has (as ours: $ids).
theirs='
    def number: ltrimstr("0x") | ascii_downcase | explode
        | reduce .[] as $digit (0; . * 16 + (if $digit >= 97 then $digit - 87 else $digit - 48 end));
    def numbers($name): (.[$name] // []) | map(number);
    [.[]._source.layers] as $packets
    | {PAT: [$packets[] | select(has("mpeg_pat.prog_num"))
             | [numbers("mpeg_pat.prog_num"), numbers("mpeg_pat.prog_map_pid")] | transpose[]]
            | unique,
       PMTs: [$packets[] | select(has("mpeg_pmt.pg_num"))
              | {PID: numbers("mp2t.pid")[0], program_number: numbers("mpeg_pmt.pg_num")[0],
                 PCR_PID: numbers("mpeg_pmt.pcr_pid")[0],
                 streams: [numbers("mpeg_pmt.stream.type"),
                           numbers("mpeg_pmt.stream.elementary_pid")] | transpose,
                 CA: [numbers("mpeg_descr.ca.sys_id"), numbers("mpeg_descr.ca.pid")]
                     | transpose | unique}]
             | group_by(.PID, .program_number) | map(last),
       services: [$packets[] | select(has("dvb_sdt.svc.id"))
                  | [numbers("dvb_sdt.svc.id"), numbers("mpeg_descr.svc.type"),
                     .["mpeg_descr.svc.provider_name"], .["mpeg_descr.svc.svc_name"]]
                  | transpose[]
                  | {service_id: .[0], service_type: .[1], provider_name: .[2],
                     service_name: .[3]}
                  | select(.service_id as $id | $ids | index($id))]
                 | unique_by(.service_id)}'
fields=(mp2t.pid mpeg_pat.prog_num mpeg_pat.prog_map_pid mpeg_pmt.pg_num mpeg_pmt.pcr_pid
    mpeg_pmt.stream.type mpeg_pmt.stream.elementary_pid mpeg_descr.ca.sys_id mpeg_descr.ca.pid
    dvb_sdt.svc.id mpeg_descr.svc.type mpeg_descr.svc.provider_name mpeg_descr.svc.svc_name)

status=0
for file in "$@"; do
    echo "$file:"
    # Its exit status says whether there were faults, which do not matter here.
    our_map=$({ "$build/ca_stream_map" --json "$file" || true; } | jq -S "$ours")
    ids=$(jq -c '[.PMTs[].program_number] + [.PAT[][0]] | unique' <<<"$our_map")
    their_map=$(tshark -r "$file" -Y 'mpeg_pat || mpeg_pmt || dvb_sdt' -T json \
        "${fields[@]/#/-e}" 2>/dev/null | jq -S --argjson ids "$ids" "$theirs")
    for part in PAT PMTs services; do
        if diff <(jq -c ".$part[]" <<<"$our_map") <(jq -c ".$part[]" <<<"$their_map") \
            >"${TMPDIR:-/tmp}/compare_part.$$"; then
            echo "  $part agrees ($(jq ".$part | length" <<<"$our_map") entries)"
        else
            echo "  $part differs (<: ca_stream_map, >: tshark):"
            sed 's/^/    /' "${TMPDIR:-/tmp}/compare_part.$$"
            status=1
        fi
    done
done
rm -f "${TMPDIR:-/tmp}/compare_part.$$"
exit "$status"
