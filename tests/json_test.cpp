// JSON strings: the escapes, well-formed UTF-8 passed through, each maximal ill-formed
// subsequence replaced by one U+FFFD, and byte strings as hexadecimal.
#include <conditional_access/json.hpp>

#include "stream_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace ca = conditional_access;
using namespace std::string_literals;

struct String_case {
    const char* name;
    std::string text;
    std::string written; // between the quotes
};

void expect_written(const std::vector<String_case>& cases)
{
    for (const String_case& c : cases) {
        SCOPED_TRACE(c.name);

        EXPECT_EQ(output_of([&](std::FILE* out) { ca::print_json_string(c.text, out); }),
                  '"' + c.written + '"');
    }
}

TEST(JsonString, EscapesQuoteBackslashAndControlsOnly)
{
    expect_written({
        {"empty", "", ""},
        {"plain ASCII", "cat.ts ~/a-b_c.ts", "cat.ts ~/a-b_c.ts"},
        {"quote", R"(say "hi")", R"(say \"hi\")"},
        {"backslash", R"(C:\ts\)", R"(C:\\ts\\)"},
        {"named controls", "a\nb\tc\rd\be\ff", R"(a\nb\tc\rd\be\ff)"},
        {"other controls", "\x00\x01\x1f"s, R"(\u0000\u0001\u001f)"},
        {"NUL inside", "a\x00z"s, R"(a\u0000z)"},
        {"DEL and slash", "\x7f/", "\x7f/"},
    });
}

TEST(JsonString, PassesWellFormedUtf8Through)
{
    expect_written({
        {"2 bytes: U+0080, U+00E9, U+07FF", "\xC2\x80\xC3\xA9\xDF\xBF", "\xC2\x80\xC3\xA9\xDF\xBF"},
        {"3 bytes: U+0800, U+20AC", "\xE0\xA0\x80\xE2\x82\xAC", "\xE0\xA0\x80\xE2\x82\xAC"},
        {"3 bytes: U+D7FF, U+E000, U+FFFF", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
         "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
        {"4 bytes: U+10000, U+1F600, U+10FFFF", "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
         "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        {"among escapes", "\xC3\xA9\"\xE2\x82\xAC\n", "\xC3\xA9\\\"\xE2\x82\xAC\\n"},
    });
}

TEST(JsonString, ReplacesEachMaximalIllFormedSubpartWithOneFffd)
{
    const std::string fffd = "\xEF\xBF\xBD";
    expect_written({
        {"lone continuation byte", "\x80", fffd},
        {"two continuation bytes", "a\x80\xBF-", "a" + fffd + fffd + "-"},
        {"truncated 3-byte sequence, then ASCII", "\xE2\x82\x41", fffd + "A"},
        {"truncated 3-byte sequence, then a quote", "\xE2\"", fffd + "\\\""},
        {"truncated 4-byte sequence at the end", "a\xF0\x9F\x98", "a" + fffd},
        {"truncated 2-byte sequence, then a valid one", "\xC2\xC3\xA9", fffd + "\xC3\xA9"},
        {"overlong C0 AF", "\xC0\xAF", fffd + fffd},
        {"overlong C1 BF", "\xC1\xBF", fffd + fffd},
        {"overlong E0 80 AF", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"overlong F0 8F BF BF", "\xF0\x8F\xBF\xBF", fffd + fffd + fffd + fffd},
        {"surrogate ED A0 80", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF: F4 90 80 80", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"F5", "\xF5", fffd},
        {"F5 before continuation bytes", "\xF5\x80\x80\x80", fffd + fffd + fffd + fffd},
        {"FF", "\xFF", fffd},
        {"invalid lead, then a valid sequence", "\xFF\xC3\xA9", fffd + "\xC3\xA9"},
    });
}

TEST(JsonHex, WritesTwoLowercaseDigitsAByte)
{
    const auto hex_of = [](const std::vector<std::uint8_t>& bytes) {
        return output_of([&](std::FILE* out) { ca::print_json_hex(bytes, out); });
    };
    EXPECT_EQ(hex_of({}), R"("")");
    EXPECT_EQ(hex_of({0x00, 0x0F, 0xA0, 0xFF}), R"("000fa0ff")");

    // Longer than one write of the writer's buffer.
    std::vector<std::uint8_t> bytes(300);
    std::string digits;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        bytes[at] = static_cast<std::uint8_t>(at);
        std::array<char, 3> pair{};
        std::snprintf(pair.data(), pair.size(), "%02x", unsigned{bytes[at]});
        digits += pair.data();
    }
    EXPECT_EQ(hex_of(bytes), '"' + digits + '"');
}

} // namespace
