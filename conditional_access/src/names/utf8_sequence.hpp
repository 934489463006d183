// The reading of UTF-8 that both the JSON strings and the text of service names do: where each
// well-formed sequence ends, and the maximal subpart that one U+FFFD replaces where it is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace conditional_access::utf8 {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// What starts at a byte of 0x80 or above: a whole character of `length` bytes, or, when not
// `well_formed`, the `length` bytes (at least 1) that one U+FFFD replaces.
struct utf8_sequence {
    std::size_t length;
    bool well_formed;
};

// The bytes allowed second after `lead`, as the table of well-formed sequences narrows them for
// E0, ED, F0 and F4 (no overlongs, no surrogates, nothing above U+10FFFF); every other
// continuation byte lies in 0x80..0xBF.
struct continuation_range {
    std::uint8_t lowest;
    std::uint8_t highest;
};

inline constexpr continuation_range second_byte_range(std::uint8_t lead)
{
    switch (lead) {
    case 0xE0:
        return {0xA0, 0xBF};
    case 0xED:
        return {0x80, 0x9F};
    case 0xF0:
        return {0x90, 0xBF};
    case 0xF4:
        return {0x80, 0x8F};
    default:
        return {0x80, 0xBF};
    }
}

// The bytes a sequence led by `lead` has in all; 0 for a byte that leads none (a continuation
// byte, C0, C1, F5..FF).
inline constexpr std::size_t sequence_length(std::uint8_t lead)
{
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// The sequence at the start of `bytes`, whose first byte is 0x80 or above. An incomplete one
// covers its lead and the continuation bytes that still fit: the maximal subpart, replaced as one.
inline constexpr utf8_sequence read_utf8_sequence(std::string_view bytes)
{
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    const std::size_t length = sequence_length(lead);
    if (length == 0) {
        return {1, false};
    }
    continuation_range allowed = second_byte_range(lead);
    for (std::size_t at = 1; at < length; ++at) {
        if (at == bytes.size()) {
            return {at, false};
        }
        const auto byte = static_cast<std::uint8_t>(bytes[at]);
        if (byte < allowed.lowest || byte > allowed.highest) {
            return {at, false};
        }
        allowed = {0x80, 0xBF};
    }
    return {length, true};
}

} // namespace conditional_access::utf8
