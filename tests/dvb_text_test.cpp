// DVB text to UTF-8: each character table by its selector, the control codes of each coding, and
// one U+FFFD for each ill-formed sequence.
#include <conditional_access/dvb_text.hpp>

#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace ca = conditional_access;

struct Text_case {
    const char* what;
    Bytes text;
    std::string utf8;
};

TEST(DVBText, ConvertsEachTableToUTF8)
{
    const std::string replacement = "\xEF\xBF\xBD";
    // "Вести" in ISO/IEC 8859-5.
    const Bytes cyrillic{0xB2, 0xD5, 0xE1, 0xE2, 0xD8};
    for (const Text_case& c : std::vector<Text_case>{
             {"empty", {}, ""},
             {"default table, ASCII", text_bytes("BBC ONE"), "BBC ONE"},
             // 0xC2 is the acute accent, which comes before the letter it goes on.
             {"default table, a diacritic", text_bytes("Caf") + Bytes{0xC2, 'e'}, "Caf\u00E9"},
             {"default table, a diacritic on nothing it takes", Bytes{'A', 0xC2, '1'},
              "A" + replacement + "1"},
             {"default table, a character it lacks", Bytes{'A', 0xD8}, "A" + replacement},
             {"ISO 8859-5", Bytes{0x01} + cyrillic, "\u0412\u0435\u0441\u0442\u0438"},
             {"ISO 8859-5 by its number", Bytes{0x10, 0x00, 0x05} + cyrillic,
              "\u0412\u0435\u0441\u0442\u0438"},
             {"ISO 8859-15", Bytes{0x0B, 0xA4}, "\u20AC"},
             {"ISO 8859-2 by its number", Bytes{0x10, 0x00, 0x02, 0xA3}, "\u0141"},
             {"UCS-2", Bytes{0x11, 0x00, 'A', 0x04, 0x12}, "A\u0412"},
             {"UCS-2, a byte left over", Bytes{0x11, 0x00, 'A', 0x04}, "A" + replacement},
             {"UCS-2, a lone surrogate", Bytes{0x11, 0xD8, 0x00, 0x00, 'B'}, replacement + "B"},
             {"UTF-8", Bytes{0x15} + text_bytes("\u017B\u00F3\u0142w"), "\u017B\u00F3\u0142w"},
             {"UTF-8, an invalid byte", Bytes{0x15, 'A', 0xFF, 'B'}, "A" + replacement + "B"},
             {"UTF-8, a sequence cut short", Bytes{0x15, 'A', 0xE2, 0x82, 'B'},
              "A" + replacement + "B"},
             {"GB 2312", Bytes{0x13, 0xD6, 0xD0}, "\u4E2D"},
             // 0x08 and 8859-12 are reserved, 0x1F a coding the system does not have.
             {"a reserved table", Bytes{0x08, 'A', 0xC0}, "A" + replacement},
             {"a reserved part of 8859", Bytes{0x10, 0x00, 0x0C, 'A'}, "A"},
             {"an encoding_type_id", Bytes{0x1F, 0x01, 'A'}, replacement + "A"},
         }) {
        SCOPED_TRACE(c.what);

        EXPECT_EQ(ca::dvb_text_to_utf8(c.text), c.utf8);
    }
}

TEST(DVBText, DropsControlCodesButTheLineBreak)
{
    for (const Text_case& c : std::vector<Text_case>{
             // 0x86 and 0x87: emphasis on and off.
             {"default table", Bytes{'A', 0x86, 'B', 0x87, 0x8A, 'C'}, "AB\nC"},
             {"ISO 8859-5", Bytes{0x01, 0x86, 0xB2, 0x8A, 0xB2}, "\u0412\n\u0412"},
             {"UCS-2", Bytes{0x11, 0xE0, 0x86, 0x00, 'A', 0xE0, 0x8A, 0x00, 'B'}, "A\nB"},
             {"UTF-8", Bytes{0x15, 0xEE, 0x82, 0x86, 'A', 0xEE, 0x82, 0x8A, 'B'}, "A\nB"},
             // U+E0A0 is a private character, not a control code.
             {"UTF-8, past the control codes", Bytes{0x15, 0xEE, 0x82, 0xA0}, "\uE0A0"},
         }) {
        SCOPED_TRACE(c.what);

        EXPECT_EQ(ca::dvb_text_to_utf8(c.text), c.utf8);
    }
}

} // namespace
