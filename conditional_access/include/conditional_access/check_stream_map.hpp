// The checks of what a whole input's map shows: tables missing, CA_PIDs reserved or carrying
// nothing, scrambling without a CAT or a CA descriptor.
#pragma once

#include "fault.hpp"
#include "stream_map.hpp"

#include <cstdint>
#include <vector>

namespace conditional_access {

// The checks of what the whole input shows, each fault at the input's length or at the packet
// that shows it: its tables (PAT_missing, PMT_missing, scrambled_without_CAT), its CA_PIDs
// (reserved, ECM and EMM PIDs without packets), its scrambling (without a CA descriptor, reserved),
// then with a clock its PAT and PMT gaps, and its PCR steps; in that order, each kind by PID. The
// man page gives each rule and window.
[[nodiscard]] std::vector<fault> check_stream_map(const stream_map& map);

} // namespace conditional_access
