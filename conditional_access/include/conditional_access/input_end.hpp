// How an input ended, for the functions that finish reading it.
#pragma once

#include <cstdint>

namespace conditional_access {

// At its end, or cut short where its reading was stopped (a signal, a time limit). What the cut
// leaves incomplete, its last unit and the sections in progress, is dropped without a fault: the
// stream did not lose it, the reading did not wait for it.
enum class input_end : std::uint8_t { complete, cut };

} // namespace conditional_access
