// The text of DVB's service information (names of services, providers, events): bytes in the
// character table their first bytes select, converted to UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace conditional_access {

// `text` in UTF-8. The first byte selects the character table: 0x20 and above the default table
// (ISO/IEC 6937, that byte the first character); 0x01-0x07 and 0x09-0x0B ISO/IEC 8859-5 to -11
// and -13 to -15; 0x10 0x00 0xNN ISO/IEC 8859-NN; 0x11 UCS-2 (big-endian); 0x12 KS X 1001; 0x13
// GB 2312; 0x14 Big5; 0x15 UTF-8. Control codes 0x80-0x9F of the one-byte tables, and U+E080 to
// U+E09F of UCS-2 and UTF-8, are dropped, but for 0x8A (U+E08A), a line break, which becomes
// '\n'. Each ill-formed sequence, and each byte of a table the system cannot convert (a reserved
// one among them) but printable ASCII, becomes one U+FFFD.
[[nodiscard]] std::string dvb_text_to_utf8(std::span<const std::uint8_t> text);

} // namespace conditional_access
