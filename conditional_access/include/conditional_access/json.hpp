// Strings for JSON Lines output (RFC 8259, UTF-8): text that may hold any bytes, such as a file
// name from the command line, and byte strings as hexadecimal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace conditional_access {

// Writes `text` as one JSON string, quotes included: `"` and `\` as `\"` and `\\`, bytes below
// 0x20 as `\n`, `\t`, `\r`, `\b`, `\f` or `\u00xx`, each maximal ill-formed subsequence of UTF-8
// as one U+FFFD, and everything else (well-formed UTF-8, 0x7F included) as it is. `out` is an
// open stream, not null.
void print_json_string(std::string_view text, std::FILE* out);

// Writes `bytes` as one JSON string of two lowercase hexadecimal digits a byte (`""` for none).
// `out` is an open stream, not null.
void print_json_hex(std::span<const std::uint8_t> bytes, std::FILE* out);

// Writes the wall-clock time `when` as one JSON string, UTC to the millisecond (rounded down):
// "YYYY-MM-DDTHH:MM:SS.mmmZ". `out` is an open stream, not null.
void print_json_time(std::chrono::system_clock::time_point when, std::FILE* out);

} // namespace conditional_access
