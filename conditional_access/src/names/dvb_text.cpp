// DVB text to UTF-8 by the system's converter (iconv), the control codes taken out first, as they
// are no characters of the tables.
#include "names/utf8_sequence.hpp"

#include <conditional_access/dvb_text.hpp>

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace conditional_access {

namespace {

using utf8::replacement_character;

// What iconv_open gives when it fails, (iconv_t) -1.
// NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
const iconv_t iconv_failed = reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1));

// How the bytes after the selector are read.
enum class text_coding : std::uint8_t {
    one_byte,  // a one-byte table, control codes 0x80-0x9F
    UCS_2,     // two bytes a character, control codes U+E080-U+E09F
    UTF_8,     // control codes U+E080-U+E09F
    multibyte, // KS X 1001, GB 2312, Big5: whatever the converter takes
    unknown,   // no table the system converts
};

struct character_table {
    text_coding coding;
    const char* iconv_name;                   // null for UTF-8 and unknown
    std::span<const std::uint8_t> characters; // the bytes after the selector
};

// The ISO/IEC 8859 parts by their number, as iconv names them; null for those that do not exist.
const char* iso_8859_part(unsigned part)
{
    static constexpr std::array<const char*, 16> names{
        nullptr,      "ISO-8859-1",  "ISO-8859-2",  "ISO-8859-3",  "ISO-8859-4",  "ISO-8859-5",
        "ISO-8859-6", "ISO-8859-7",  "ISO-8859-8",  "ISO-8859-9",  "ISO-8859-10", "ISO-8859-11",
        nullptr,      "ISO-8859-13", "ISO-8859-14", "ISO-8859-15",
    };
    return part < names.size() ? names[part] : nullptr;
}

character_table table_of(std::span<const std::uint8_t> text)
{
    const std::uint8_t selector = text[0];
    if (selector >= 0x20) {
        return {text_coding::one_byte, "ISO_6937", text};
    }
    const std::span<const std::uint8_t> after = text.subspan(1);
    // 0x01-0x0B select part selector + 4 of ISO/IEC 8859, but for 0x08, reserved (8859-12).
    if (selector >= 0x01 && selector <= 0x0B && selector != 0x08) {
        return {text_coding::one_byte, iso_8859_part(selector + 4U), after};
    }
    switch (selector) {
    case 0x10: {
        // Two more bytes, 0x00 and the part's number.
        const char* name = text.size() >= 3 && text[1] == 0x00 ? iso_8859_part(text[2]) : nullptr;
        if (name == nullptr) {
            return {text_coding::unknown, nullptr,
                    text.subspan(std::min<std::size_t>(3, text.size()))};
        }
        return {text_coding::one_byte, name, text.subspan(3)};
    }
    case 0x11:
        return {text_coding::UCS_2, "UCS-2BE", after};
    case 0x12:
        return {text_coding::multibyte, "EUC-KR", after};
    case 0x13:
        return {text_coding::multibyte, "GB2312", after};
    case 0x14:
        return {text_coding::multibyte, "BIG5", after};
    case 0x15:
        return {text_coding::UTF_8, nullptr, after};
    default:
        return {text_coding::unknown, nullptr, after};
    }
}

// `bytes` of a table the system cannot convert: printable ASCII as it is, any other byte U+FFFD.
void append_unconverted(std::span<const std::uint8_t> bytes, std::string& out)
{
    for (const std::uint8_t byte : bytes) {
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(static_cast<char>(byte));
        } else {
            out.append(replacement_character);
        }
    }
}

// Appends `bytes`, characters of `converter`'s table with no control codes, to `out` in UTF-8:
// each sequence it finds ill-formed one U+FFFD, skipping `unit` bytes.
void append_converted(iconv_t converter, std::span<const std::uint8_t> bytes, std::size_t unit,
                      std::string& out)
{
    // Back to the initial state: a run is converted on its own.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    std::array<char, 1024> chunk{};
    for (std::span<const std::uint8_t> rest = bytes; !rest.empty();) {
        // iconv takes its input as char* though it does not write it.
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast,cppcoreguidelines-pro-type-reinterpret-cast)
        char* in = const_cast<char*>(reinterpret_cast<const char*>(rest.data()));
        std::size_t in_left = rest.size();
        char* chunk_end = chunk.data();
        std::size_t chunk_left = chunk.size();
        const std::size_t done = iconv(converter, &in, &in_left, &chunk_end, &chunk_left);
        // Taken at once: the appending below may change errno even where it succeeds.
        const int error = done == static_cast<std::size_t>(-1) ? errno : 0;
        out.append(chunk.data(), chunk.size() - chunk_left);
        rest = rest.last(in_left);
        if (error == 0 || error == E2BIG) {
            continue;
        }
        // EILSEQ, or EINVAL for a sequence cut short by the end.
        out.append(replacement_character);
        rest = rest.subspan(error == EINVAL ? rest.size() : std::min(unit, rest.size()));
    }
}

// UTF-8 text: well-formed sequences as they are, but for the control codes, and each maximal
// ill-formed subpart one U+FFFD.
void append_utf8(std::span<const std::uint8_t> bytes, std::string& out)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the bytes as characters
    const std::string_view text{reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<std::uint8_t>(text[at]) < 0x80) {
            out.push_back(text[at++]);
            continue;
        }
        const utf8::utf8_sequence sequence = utf8::read_utf8_sequence(text.substr(at));
        const std::string_view characters = text.substr(at, sequence.length);
        at += sequence.length;
        // U+E080-U+E09F is EE 82 80 to EE 82 9F.
        if (!sequence.well_formed) {
            out.append(replacement_character);
        } else if (characters.size() == 3 && characters.starts_with("\xEE\x82") &&
                   static_cast<std::uint8_t>(characters[2]) <= 0x9F) {
            if (characters[2] == '\x8A') {
                out.push_back('\n');
            }
        } else {
            out.append(characters);
        }
    }
}

// The control code of the `unit` bytes at the start of `bytes`, as 0x80-0x9F, or 0 for none.
std::uint8_t control_code(std::span<const std::uint8_t> bytes, text_coding coding)
{
    if (coding == text_coding::one_byte) {
        return bytes[0] >= 0x80 && bytes[0] <= 0x9F ? bytes[0] : 0;
    }
    // UCS-2: U+E080-U+E09F.
    return bytes.size() >= 2 && bytes[0] == 0xE0 && bytes[1] >= 0x80 && bytes[1] <= 0x9F ? bytes[1]
                                                                                         : 0;
}

} // namespace

std::string dvb_text_to_utf8(std::span<const std::uint8_t> text)
{
    std::string out;
    if (text.empty()) {
        return out;
    }
    const character_table table = table_of(text);
    if (table.coding == text_coding::UTF_8) {
        append_utf8(table.characters, out);
        return out;
    }
    iconv_t converter = iconv_failed;
    if (table.iconv_name != nullptr) {
        converter = iconv_open("UTF-8", table.iconv_name);
    }
    if (converter == iconv_failed) {
        append_unconverted(table.characters, out);
        return out;
    }
    const std::span<const std::uint8_t> bytes = table.characters;
    if (table.coding == text_coding::multibyte) {
        append_converted(converter, bytes, 1, out);
    } else {
        // Runs between control codes go to the converter whole.
        const std::size_t unit = table.coding == text_coding::UCS_2 ? 2 : 1;
        std::size_t run_start = 0;
        for (std::size_t at = 0; at < bytes.size(); at += unit) {
            const std::uint8_t code = control_code(bytes.subspan(at), table.coding);
            if (code != 0) {
                append_converted(converter, bytes.subspan(run_start, at - run_start), unit, out);
                if (code == 0x8A) {
                    out.push_back('\n');
                }
                run_start = at + unit;
            }
        }
        append_converted(converter, bytes.subspan(run_start), unit, out);
    }
    iconv_close(converter);
    return out;
}

} // namespace conditional_access
