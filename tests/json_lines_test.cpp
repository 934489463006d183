// Each kind of fault as the JSON object the programs print, its name and its reason, and the
// words of each with and without a section dropped or a PID.
#include <conditional_access/fault.hpp>
#include <conditional_access/json_lines.hpp>

#include "stream_text.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace ca = conditional_access;
using ca::fault_kind;

struct Fault_case {
    ca::fault fault;
    std::string json; // what follows {"type":"fault","file":"f.ts",
};

void PrintTo(const Fault_case& c, std::ostream* out)
{
    *out << ca::fault_kind_name(c.fault.kind);
}

// A fault at byte 376 with its values, and the section it dropped.
ca::fault at_376(fault_kind kind, std::uint16_t PID, std::uint32_t value = 0,
                 std::uint32_t reference = 0, std::uint16_t held = 0, std::uint16_t size = 0)
{
    return {kind, 376, PID, value, reference, held, size};
}

std::vector<Fault_case> fault_cases()
{
    constexpr std::uint16_t none = ca::no_PID;
    return {
        {at_376(fault_kind::sync_lost, none, 0x00, 0x47),
         R"json("fault":"sync_lost","PID":null,"reason":"lost sync: 0x00 where the sync byte 0x47 was due")json"},
        {at_376(fault_kind::short_tail, none, 1),
         R"json("fault":"short_tail","PID":null,"reason":"1 byte after the last whole packet")json"},
        {at_376(fault_kind::transport_error, 1),
         R"json("fault":"transport_error","PID":1,"reason":"transport_error_indicator 1 on PID 0x0001, packet dropped")json"},
        {at_376(fault_kind::transport_error, 1, 0, 0, 2, 0),
         R"json("fault":"transport_error","PID":1,"reason":"transport_error_indicator 1 on PID 0x0001, packet dropped with the section in progress (2 of its first 3 bytes)")json"},
        {at_376(fault_kind::no_adaptation_field_or_payload, 0x100),
         R"json("fault":"no_adaptation_field_or_payload","PID":256,"reason":"adaptation_field_control '00' on PID 0x0100, packet dropped")json"},
        {at_376(fault_kind::adaptation_field_too_long, 1, 184, 183, 183, 192),
         R"json("fault":"adaptation_field_too_long","PID":1,"reason":"adaptation_field_length 184 over 183 on PID 0x0001, packet dropped with the section in progress (183 of 192 bytes)")json"},
        {at_376(fault_kind::continuity_counter, 1, 7, 5, 183, 192),
         R"json("fault":"continuity_counter","PID":1,"reason":"continuity_counter 7 after 5 on PID 0x0001, section in progress dropped (183 of 192 bytes)")json"},
        {at_376(fault_kind::scrambled, 1, 0b11),
         R"json("fault":"scrambled","PID":1,"reason":"transport_scrambling_control '11' on PID 0x0001, payload dropped")json"},
        {at_376(fault_kind::pointer_field_too_large, 1, 184, 183, 4000, 4096),
         R"json("fault":"pointer_field_too_large","PID":1,"reason":"pointer_field 184 past the 183 payload bytes after it on PID 0x0001, packet dropped with the section in progress (4000 of 4096 bytes)")json"},
        {at_376(fault_kind::section_cut_short, 1, 183, 192),
         R"json("fault":"section_cut_short","PID":1,"reason":"section cut short at 183 of 192 bytes on PID 0x0001, section dropped")json"},
        {at_376(fault_kind::section_cut_short, none, 2, 0),
         R"json("fault":"section_cut_short","PID":null,"reason":"section cut short after 2 of its first 3 bytes, section dropped")json"},
        {at_376(fault_kind::section_length_too_large, 0x100, 4094, 4093),
         R"json("fault":"section_length_too_large","PID":256,"reason":"section_length 4094 over 4093 on PID 0x0100, section dropped")json"},
        {at_376(fault_kind::section_unfinished, 1, 183, 192),
         R"json("fault":"section_unfinished","PID":1,"reason":"input ends inside a section at 183 of 192 bytes on PID 0x0001, section dropped")json"},
        {at_376(fault_kind::wrong_table_id, 0, 0x01, 0x00),
         R"json("fault":"wrong_table_id","PID":0,"reason":"table_id 0x01 is not 0x00, section dropped")json"},
        {at_376(fault_kind::section_syntax_indicator_0, 1, 0, 1),
         R"json("fault":"section_syntax_indicator_0","PID":1,"reason":"section_syntax_indicator 0, section dropped")json"},
        {at_376(fault_kind::section_length_too_small, 0x100, 12, 13),
         R"json("fault":"section_length_too_small","PID":256,"reason":"section_length 12 below 13, section dropped")json"},
        {at_376(fault_kind::wrong_crc_32, 1, 0xBCB6C7D4, 0xBCB6C7D3),
         R"json("fault":"wrong_crc_32","PID":1,"reason":"CRC_32 0xbcb6c7d4 is wrong, section dropped")json"},
        {at_376(fault_kind::descriptor_past_area, 1, 6, 12),
         R"json("fault":"descriptor_past_area","PID":1,"reason":"descriptor at byte 6 of the 12-byte descriptor area runs past its end, descriptors from there not printed")json"},
        {at_376(fault_kind::program_loop_past_end, 0, 8, 10),
         R"json("fault":"program_loop_past_end","PID":0,"reason":"program loop entry at byte 8 of the 10-byte loop runs past its end, section dropped")json"},
        {at_376(fault_kind::program_info_past_end, 0x100, 40, 20),
         R"json("fault":"program_info_past_end","PID":256,"reason":"program_info_length 40 past the 20 bytes before the program loop and CRC_32 can hold, section dropped")json"},
        {at_376(fault_kind::PAT_missing, 0, 0, 12345),
         R"json("fault":"PAT_missing","PID":0,"reason":"no PAT on PID 0x0000 in 12.345 s of stream")json"},
        {at_376(fault_kind::PMT_missing, 0x100, 1, 500),
         R"json("fault":"PMT_missing","PID":256,"reason":"no PMT of program 0x0001 (1) on PID 0x0100 in 0.500 s of stream")json"},
        {at_376(fault_kind::scrambled_without_CAT, 0x101, 0b10, 60000),
         R"json("fault":"scrambled_without_CAT","PID":257,"reason":"transport_scrambling_control '10' on PID 0x0101, but no CAT in 60.000 s of stream")json"},
        {at_376(fault_kind::CA_PID_reserved, 0x0010, 0x4A30),
         R"json("fault":"CA_PID_reserved","PID":16,"reason":"CA_PID 0x0010 of CA system 0x4a30 is reserved for PSI and SI")json"},
        {at_376(fault_kind::ECM_PID_without_packets, 0x500, 0x4A30, 5000),
         R"json("fault":"ECM_PID_without_packets","PID":1280,"reason":"no packet on ECM PID 0x0500 of CA system 0x4a30 in 5.000 s")json"},
        {at_376(fault_kind::EMM_PID_without_packets, 0x600, 0x0B00, 61250),
         R"json("fault":"EMM_PID_without_packets","PID":1536,"reason":"no packet on EMM PID 0x0600 of CA system 0x0b00 in 61.250 s")json"},
        {at_376(fault_kind::scrambled_without_CA_descriptor, 0x101, 1),
         R"json("fault":"scrambled_without_CA_descriptor","PID":257,"reason":"scrambled packets on PID 0x0101, an elementary stream of program 0x0001 (1), and no CA descriptor for it")json"},
        {at_376(fault_kind::reserved_scrambling_control, 0x101),
         R"json("fault":"reserved_scrambling_control","PID":257,"reason":"reserved transport_scrambling_control '01' on PID 0x0101")json"},
    };
}

class FaultJson : public testing::TestWithParam<Fault_case> {};

TEST_P(FaultJson, NamesTheKindAndWordsTheReason)
{
    const std::string line =
        output_of([&](std::FILE* out) { ca::print_fault_json("f.ts", GetParam().fault, out); });

    EXPECT_EQ(line, R"({"type":"fault","file":"f.ts","offset":376,)" + GetParam().json + "}\n");
}

// "TransportError" for transport_error.
std::string camel_case(std::string_view name)
{
    std::string words;
    bool word_start = true;
    for (const char letter : name) {
        if (letter == '_') {
            word_start = true;
            continue;
        }
        words += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))
                            : letter;
        word_start = false;
    }
    return words;
}

// Named after the kind, with the row's number, since a kind may have two rows.
INSTANTIATE_TEST_SUITE_P(Cases, FaultJson, testing::ValuesIn(fault_cases()),
                         [](const auto& case_info) {
                             return camel_case(ca::fault_kind_name(case_info.param.fault.kind)) +
                                    std::to_string(case_info.index);
                         });

} // namespace
