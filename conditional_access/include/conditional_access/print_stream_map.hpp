// The map of an input printed for people, as text, or for scripts, as one JSON object.
#pragma once

#include "fault.hpp"
#include "fault_summary.hpp"
#include "stream_map.hpp"

#include <chrono>
#include <cstdio>
#include <string_view>

namespace conditional_access {

// Prints the map for people: the stream, the PAT, the CAT with its EMM PIDs, the SDT, each
// program with its service, ECM PIDs and streams, the programs no PAT lists likewise, then every
// PID with its roles and counts; CA systems and streams with their names when known. `out` is
// open, not null.
void print_stream_map(const stream_map& map, std::FILE* out);

// Prints the line that ends the map's text when the input had faults, the faults of each kind
// counted, in the order each kind first came, and a newline:
//   faults: 3 continuity_counter, 1 PAT_missing
// Nothing when there were none. `out` is open, not null.
void print_fault_summary(const fault_summary& summary, std::FILE* out);

// Prints the map as one JSON object, in three steps so that its faults, which may be many, need
// not be held: its members up to "faults":[, then each fault, then the end of the object and a
// newline. `out` is open, not null.
void print_stream_map_json_start(std::string_view file, const stream_map& map, std::FILE* out);
// The same for an object of `type`, "map" at the end of an input or "report" while it is read,
// with "interrupted" right after "packets"; "packet_size" is null while the map's format is not
// yet told.
void print_stream_map_json_start(std::string_view type, std::string_view file,
                                 const stream_map& map, bool interrupted, std::FILE* out);
// The same for a report made at `made`, the wall-clock time: type "report", with
// "time":"YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC) right after "file", and "interrupted":false.
void print_stream_map_json_report_start(std::string_view file,
                                        std::chrono::system_clock::time_point made,
                                        const stream_map& map, std::FILE* out);
// The same two for a channel of a monitor, named `channel`: "channel":CHANNEL in place of
// "file":FILE.
void print_channel_map_json_start(std::string_view type, std::string_view channel,
                                  const stream_map& map, bool interrupted, std::FILE* out);
void print_channel_report_json_start(std::string_view channel,
                                     std::chrono::system_clock::time_point made,
                                     const stream_map& map, std::FILE* out);
// Writes one fault object of the map's faults, after a comma unless it is the `first`; its reason
// says the PID of every fault that has one.
void print_stream_map_json_fault(const fault& fault, bool first, std::FILE* out);
void print_stream_map_json_end(std::FILE* out);
// The same after "faults":[...] left some out: "faults_not_kept":{KIND:COUNT,..} then, the kinds
// in the order each first came; nothing more when `not_kept` counted none.
void print_stream_map_json_end(const fault_summary& not_kept, std::FILE* out);

} // namespace conditional_access
