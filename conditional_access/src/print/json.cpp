// JSON strings: escaping, and the replacement of ill-formed UTF-8, byte by byte, with the runs in
// between written whole.
#include "names/utf8_sequence.hpp"

#include <conditional_access/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <span>
#include <string_view>

namespace conditional_access {

namespace {

using utf8::read_utf8_sequence;
using utf8::replacement_character;
using utf8::utf8_sequence;

constexpr std::string_view hex_digits = "0123456789abcdef";

// The escape for an ASCII byte that JSON does not take as it is, into `text`; empty for one
// that needs none.
std::string_view escape_of(char byte, std::array<char, 6>& text)
{
    switch (byte) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\t':
        return "\\t";
    case '\r':
        return "\\r";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    default:
        break;
    }
    const auto code = static_cast<std::uint8_t>(byte);
    if (code >= 0x20) {
        return {};
    }
    text = {'\\', 'u', '0', '0', hex_digits[code >> 4U], hex_digits[code & 0x0FU]};
    return {text.data(), text.size()};
}

void write(std::string_view text, std::FILE* out)
{
    std::fwrite(text.data(), 1, text.size(), out);
}

} // namespace

void print_json_string(std::string_view text, std::FILE* out)
{
    std::fputc('"', out);
    // Bytes from `run_start` on need no change; they are written when something that does
    // comes, or at the end.
    std::size_t run_start = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::array<char, 6> escape_text{};
        std::string_view replacement;
        std::size_t length = 1;
        if (static_cast<std::uint8_t>(text[at]) < 0x80) {
            replacement = escape_of(text[at], escape_text);
        } else {
            const utf8_sequence sequence = read_utf8_sequence(text.substr(at));
            length = sequence.length;
            if (!sequence.well_formed) {
                replacement = replacement_character;
            }
        }
        if (!replacement.empty()) {
            write(text.substr(run_start, at - run_start), out);
            write(replacement, out);
            run_start = at + length;
        }
        at += length;
    }
    write(text.substr(run_start), out);
    std::fputc('"', out);
}

void print_json_hex(std::span<const std::uint8_t> bytes, std::FILE* out)
{
    std::fputc('"', out);
    // A few hundred digits a write rather than two.
    std::array<char, 256> digits{};
    while (!bytes.empty()) {
        const std::span<const std::uint8_t> chunk =
            bytes.first(std::min(bytes.size(), digits.size() / 2));
        std::size_t length = 0;
        for (const std::uint8_t byte : chunk) {
            digits[length++] = hex_digits[byte >> 4U];
            digits[length++] = hex_digits[byte & 0x0FU];
        }
        write({digits.data(), length}, out);
        bytes = bytes.subspan(chunk.size());
    }
    std::fputc('"', out);
}

void print_json_time(std::chrono::system_clock::time_point when, std::FILE* out)
{
    const auto milliseconds =
        std::chrono::floor<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::system_clock::time_point{std::chrono::seconds{milliseconds / 1000}});
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::fprintf(out, R"("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ")", utc.tm_year + 1900,
                 utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                 static_cast<int>(milliseconds % 1000));
}

} // namespace conditional_access
