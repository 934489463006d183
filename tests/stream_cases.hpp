// Transport streams of a few packets each, with what scanning them must print and report: every
// packet rule and fault, every section check, and the splits of sections over packets that
// matter. The library's scanner and the ca_section_scan program are both held to this table.
#pragma once

#include "embedded_section.hpp"
#include "transport_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Stream_case {
    const char* name;
    Bytes stream;
    std::string out;                 // the sections, as printed
    std::vector<std::string> faults; // "byte OFFSET: REASON", in order
};

namespace stream_cases {

inline Bytes embedded()
{
    return {embedded_section.begin(), embedded_section.end()};
}

inline std::string header_dump(const char* section_length, const char* section_number,
                               const char* version_number)
{
    return std::string{"table_id:0x1\nsection_length:"} + section_length +
           "\nsection_number:" + section_number +
           "\ncurrent_next_indicator:0x1\nversion_number:" + version_number +
           "\nlast_section_number:" + section_number + "\n" + section_separator();
}

// section_number 2, 30 CA descriptors as the embedded section's first: 192 bytes, so 183 in a
// first packet after its pointer_field and 9 in the next.
inline Bytes long_section()
{
    Bytes area;
    for (int step = 0; step < 30; ++step) {
        area = area + Bytes{0x09, 0x04, 0x4A, 0x30, 0xE6, 0x00};
    }
    return ca_section(area, {.section_number = 2});
}

inline std::string long_section_dump()
{
    std::string dump = header_dump("0xbd", "0x2", "0x5");
    for (int step = 0; step < 30; ++step) {
        dump += embedded_first_descriptor_dump();
    }
    return dump;
}

// section_number 1, one descriptor of tag 0x80 filling it to `size` bytes (181 or 182): with its
// packet's pointer_field it leaves the last 2 or 1 payload bytes for the next section to start in.
inline Bytes filler_section(std::size_t size)
{
    const auto length = static_cast<std::uint8_t>(size - 8 - 4 - 2);
    return ca_section(Bytes{0x80, length} + Bytes(length, 0x00), {.section_number = 1});
}

inline std::string filler_section_dump(std::size_t size)
{
    return header_dump(size == 182 ? "0xb3" : "0xb2", "0x1", "0x5") +
           "descriptor_tag:0x80\ndescriptor_length:" + (size == 182 ? "0xa8" : "0xa7") +
           "\ndescriptor_bytes:0x" + std::string(2 * (size - 14), '0') + "\n" +
           descriptor_separator();
}

// section_number 3, with CA descriptors that carry private data and descriptors of other tags.
inline Bytes private_data_section()
{
    return ca_section(
        {
            0x09, 0x07, 0x0B, 0x00, 0xE1, 0x00, 0xAA, 0xBB, 0xCC, // CA, 3 private data bytes
            0x09, 0x04, 0x4A, 0x02, 0xE5, 0x00,                   // CA, none
            0x09, 0x02, 0x12, 0x34,                               // tag 0x09, too short for CA
            0x52, 0x00,                                           // another tag, no bytes
        },
        {.section_number = 3});
}

inline std::string private_data_section_dump()
{
    return header_dump("0x1e", "0x3", "0x5") +
           "descriptor_tag:0x9\ndescriptor_length:0x7\nCa_system_id:0xb00\nCA_PID:0x100\n"
           "private_data_bytes:0xaabbcc\n" +
           descriptor_separator() + embedded_second_descriptor_dump() +
           "descriptor_tag:0x9\ndescriptor_length:0x2\ndescriptor_bytes:0x1234\n" +
           descriptor_separator() + "descriptor_tag:0x52\ndescriptor_length:0x0\n" +
           descriptor_separator();
}

// A packet starting a unit with nothing before its sections.
inline Packet starting(const Bytes& sections, std::uint8_t continuity_counter = 0)
{
    return {.payload_unit_start_indicator = true,
            .continuity_counter = continuity_counter,
            .payload = after_pointer_field({}, sections)};
}

// The long section's first and second packets.
inline Packet long_first(std::uint8_t continuity_counter = 0)
{
    return starting(long_section(), continuity_counter);
}

inline Packet long_second(std::uint8_t continuity_counter = 1)
{
    return {.continuity_counter = continuity_counter, .payload = slice(long_section(), 183)};
}

inline Bytes embedded_with(std::size_t at, std::uint8_t byte)
{
    Bytes section = embedded();
    section[at] = byte;
    return section;
}

inline std::vector<Stream_case> all()
{
    const std::string cut_long =
        "section cut short at 183 of 192 bytes on PID 0x0001, section dropped";
    // What a packet fault says of the long section, dropped after its first packet.
    const std::string held_long = " (183 of 192 bytes)";
    const std::string with_long = " with the section in progress" + held_long;
    const Bytes e = embedded();
    const Bytes version_6 = ca_section(slice(e, 8, 12), {.version_number = 6});
    const Bytes past_area = ca_section({0x09, 0x04, 0x4A, 0x30, 0xE6, 0x00,   // whole
                                        0x09, 0x07, 0x4A, 0x02, 0xE5, 0x00}); // 3 bytes short
    return {
        // Sections and how packets carry them.
        {"SectionInOnePacket", stream({starting(e)}), embedded_section_dump(), {}},
        {"SectionOverTwoPackets", stream({long_first(), long_second()}), long_section_dump(), {}},
        {"OtherPIDsUnchecked",
         stream(
             {{.PID = 0x0100, .adaptation_field_control = 0b00, .transport_error_indicator = true},
              {.PID = 0x1FFF, .adaptation_field_control = 0b10, .adaptation_field_length = 200},
              starting(e)}),
         embedded_section_dump(),
         {}},
        {"HeaderSplitAfterOneByte",
         stream({starting(filler_section(182) + slice(e, 0, 1)),
                 {.continuity_counter = 1, .payload = slice(e, 1)}}),
         filler_section_dump(182) + embedded_section_dump(),
         {}},
        {"HeaderSplitAfterTwoBytes",
         stream({starting(filler_section(181) + slice(e, 0, 2)),
                 {.continuity_counter = 1, .payload = slice(e, 2)}}),
         filler_section_dump(181) + embedded_section_dump(),
         {}},
        {"SeveralSectionsInOnePacket",
         stream({starting(e + private_data_section() + e)}),
         embedded_section_dump() + private_data_section_dump(),
         {}},
        {"StuffingEndsThePacket",
         stream({starting(e + Bytes{0xFF} + private_data_section())}),
         embedded_section_dump(),
         {}},
        {"JoinedMidSection",
         stream({long_second(5),
                 {.payload_unit_start_indicator = true,
                  .continuity_counter = 6,
                  .payload = after_pointer_field(slice(long_section(), 183), e)}}),
         embedded_section_dump(),
         {}},
        {"PointerFieldEndsOneSectionAndAnotherStarts",
         stream({long_first(),
                 {.payload_unit_start_indicator = true,
                  .continuity_counter = 1,
                  .payload = after_pointer_field(slice(long_section(), 183), e)}}),
         long_section_dump() + embedded_section_dump(),
         {}},
        {"BytesAfterTheSectionInAContinuingPacketIgnored",
         stream(
             {long_first(), {.continuity_counter = 1, .payload = slice(long_section(), 183) + e}}),
         long_section_dump(),
         {}},

        // Continuity.
        {"DuplicatePacketDropped",
         stream({long_first(), long_first(), long_second()}),
         long_section_dump(),
         {}},
        {"ThirdCopyIsOutOfOrder",
         stream({starting(e), starting(e), starting(e)}),
         embedded_section_dump(),
         {"byte 376: continuity_counter 0 after 0 on PID 0x0001"}},
        {"SameCounterOtherBytes",
         stream({long_first(), starting(e, 0)}),
         embedded_section_dump(),
         {"byte 188: continuity_counter 0 after 0 on PID 0x0001, section in progress dropped" +
          held_long}},
        {"CounterSkipped",
         stream({long_first(), long_second(2)}),
         "",
         {"byte 188: continuity_counter 2 after 0 on PID 0x0001, section in progress dropped" +
          held_long}},
        {"DiscontinuityIndicatorTakesAnyCounter",
         stream({long_first(),
                 {.payload_unit_start_indicator = true,
                  .continuity_counter = 9,
                  .adaptation_field_control = 0b11,
                  .discontinuity_indicator = true,
                  .payload = after_pointer_field({}, e)}}),
         embedded_section_dump(),
         {}},
        {"DiscontinuityIndicatorOnTheNextCounterKeepsTheSection",
         stream({long_first(),
                 {.continuity_counter = 1,
                  .adaptation_field_control = 0b11,
                  .discontinuity_indicator = true,
                  .payload = slice(long_section(), 183)}}),
         long_section_dump(),
         {}},
        {"PacketWithoutPayloadLeavesTheCounter",
         stream({long_first(),
                 {.continuity_counter = 7,
                  .adaptation_field_control = 0b10,
                  .adaptation_field_length = 183,
                  .discontinuity_indicator = true},
                 long_second()}),
         long_section_dump(),
         {}},

        // Packet faults.
        {"TransportErrorDropsTheSectionAndTheCounter",
         stream({long_first(),
                 {.continuity_counter = 1,
                  .transport_error_indicator = true,
                  .payload = slice(long_section(), 183)},
                 starting(e, 9)}),
         embedded_section_dump(),
         {"byte 188: transport_error_indicator 1 on PID 0x0001, packet dropped" + with_long}},
        {"AdaptationFieldControl00ChangesNothing",
         stream({long_first(),
                 {.continuity_counter = 5, .adaptation_field_control = 0b00},
                 long_second()}),
         long_section_dump(),
         {"byte 188: adaptation_field_control '00' on PID 0x0001, packet dropped"}},
        {"AdaptationFieldTooLongWithoutPayload",
         stream({long_first(),
                 {.continuity_counter = 1,
                  .adaptation_field_control = 0b10,
                  .adaptation_field_length = 184},
                 starting(e, 9)}),
         embedded_section_dump(),
         {"byte 188: adaptation_field_length 184 over 183 on PID 0x0001, packet dropped" +
          with_long}},
        {"AdaptationFieldTooLongWithPayload",
         stream({long_first(),
                 {.continuity_counter = 1,
                  .adaptation_field_control = 0b11,
                  .adaptation_field_length = 183},
                 starting(e, 9)}),
         embedded_section_dump(),
         {"byte 188: adaptation_field_length 183 over 182 on PID 0x0001, packet dropped" +
          with_long}},
        {"ScrambledPayloadDropped",
         stream({long_first(),
                 {.payload_unit_start_indicator = true,
                  .continuity_counter = 1,
                  .transport_scrambling_control = 0b10,
                  .payload = after_pointer_field(slice(long_section(), 183), e)},
                 starting(e, 2)}),
         embedded_section_dump(),
         {"byte 188: transport_scrambling_control '10' on PID 0x0001, payload dropped" +
          with_long}},
        {"PointerFieldPastThePayload",
         stream({long_first(),
                 {.payload_unit_start_indicator = true,
                  .continuity_counter = 1,
                  .payload = Bytes{184} + e},
                 starting(e, 2)}),
         embedded_section_dump(),
         {"byte 188: pointer_field 184 past the 183 payload bytes after it on PID 0x0001, "
          "packet dropped" +
          with_long}},

        // The same packet faults between sections lose nothing but the packet or its payload.
        {"TransportErrorBetweenSections",
         stream({starting(e),
                 {.continuity_counter = 1,
                  .transport_error_indicator = true,
                  .payload = slice(long_section(), 183)},
                 starting(e, 9)}),
         embedded_section_dump(),
         {"byte 188: transport_error_indicator 1 on PID 0x0001, packet dropped"}},
        {"AdaptationFieldTooLongBetweenSections",
         stream({starting(e),
                 {.continuity_counter = 1,
                  .adaptation_field_control = 0b11,
                  .adaptation_field_length = 183},
                 starting(e, 9)}),
         embedded_section_dump(),
         {"byte 188: adaptation_field_length 183 over 182 on PID 0x0001, packet dropped"}},
        {"ScrambledBetweenSections",
         stream({starting(e),
                 {.payload_unit_start_indicator = true,
                  .continuity_counter = 1,
                  .transport_scrambling_control = 0b11,
                  .payload = after_pointer_field({}, e)},
                 starting(e, 2)}),
         embedded_section_dump(),
         {"byte 188: transport_scrambling_control '11' on PID 0x0001, payload dropped"}},
        {"PointerFieldPastThePayloadBetweenSections",
         stream({starting(e),
                 {.payload_unit_start_indicator = true,
                  .continuity_counter = 1,
                  .payload = Bytes{184} + e},
                 starting(e, 2)}),
         embedded_section_dump(),
         {"byte 188: pointer_field 184 past the 183 payload bytes after it on PID 0x0001, "
          "packet dropped"}},
        {"CounterSkippedInsideTheFirstThreeBytes",
         stream({starting(filler_section(182) + slice(e, 0, 1)),
                 {.continuity_counter = 2, .payload = slice(e, 1)}}),
         filler_section_dump(182),
         {"byte 188: continuity_counter 2 after 0 on PID 0x0001, section in progress dropped (1 "
          "of its first 3 bytes)"}},

        // Sections cut short or too long.
        {"SectionCutShort",
         stream({long_first(), starting(e, 1)}),
         embedded_section_dump(),
         {"byte 188: " + cut_long}},
        {"SectionCutShortInItsFirstThreeBytes",
         stream({starting(filler_section(182) + slice(e, 0, 1)), starting(e, 1)}),
         filler_section_dump(182) + embedded_section_dump(),
         {"byte 188: section cut short after 1 of its first 3 bytes on PID 0x0001, section "
          "dropped"}},
        {"SectionLengthOverTheMaximumDropsTheRestOfThePacket",
         stream({starting(Bytes{0x01, 0xB3, 0xFE} + e), starting(e, 1)}),
         embedded_section_dump(),
         {"byte 0: section_length 1022 over 1021 on PID 0x0001, section dropped"}},
        {"SectionLengthOverTheMaximumInThePointerFieldBytes",
         stream({starting(filler_section(182) + Bytes{0x01}),
                 {.payload_unit_start_indicator = true,
                  .continuity_counter = 1,
                  .payload = after_pointer_field({0xB3, 0xFE}, e)}}),
         filler_section_dump(182) + embedded_section_dump(),
         {"byte 188: section_length 1022 over 1021 on PID 0x0001, section dropped"}},
        {"SectionUnfinishedAtTheEnd",
         stream({long_first()}),
         "",
         {"byte 188: input ends inside a section at 183 of 192 bytes on PID 0x0001, section "
          "dropped"}},
        {"ShortTailThenSectionUnfinished",
         stream({long_first()}) + Bytes(10, 0x47),
         "",
         {"byte 188: 10 bytes after the last whole packet",
          "byte 198: input ends inside a section at 183 of 192 bytes on PID 0x0001, section "
          "dropped"}},

        // Section checks.
        {"WrongTableId",
         stream({starting(ca_section(slice(e, 8, 12), {.table_id = 0x02}))}),
         "",
         {"byte 0: table_id 0x02 is not 0x01, section dropped"}},
        {"SectionSyntaxIndicator0",
         stream({starting(with_crc_32(slice(embedded_with(1, 0x30), 0, 20)))}),
         "",
         {"byte 0: section_syntax_indicator 0, section dropped"}},
        {"SectionLengthBelow9",
         stream({starting({0x01, 0xB0, 0x05, 0xFF, 0xFF, 0xCB, 0x00, 0x00})}),
         "",
         {"byte 0: section_length 5 below 9, section dropped"}},
        {"WrongCRC32",
         stream({starting(embedded_with(23, 0xD4))}),
         "",
         {"byte 0: CRC_32 0xbcb6c7d4 is wrong, section dropped"}},

        // Repetitions and changes.
        {"RepeatedSectionPrintedOnce",
         stream({starting(e, 0), starting(e, 1), starting(e, 2)}),
         embedded_section_dump(),
         {}},
        {"NewVersionPrintedAgain",
         stream({starting(e, 0), starting(version_6, 1), starting(e, 2)}),
         embedded_section_dump() + header_dump("0x15", "0x0", "0x6") +
             embedded_first_descriptor_dump() + embedded_second_descriptor_dump() +
             embedded_section_dump(),
         {}},
        {"OtherSectionNumberInBetween",
         stream({starting(e, 0), starting(private_data_section(), 1), starting(e, 2)}),
         embedded_section_dump() + private_data_section_dump(),
         {}},

        // Descriptors walked by descriptor_length.
        {"PrivateDataAndOtherTags",
         stream({starting(private_data_section())}),
         private_data_section_dump(),
         {}},
        {"DescriptorPastTheAreaReportedOnce",
         stream({starting(past_area, 0), starting(past_area, 1)}),
         header_dump("0x15", "0x0", "0x5") + embedded_first_descriptor_dump(),
         {"byte 0: descriptor at byte 6 of the 12-byte descriptor area runs past its end, "
          "descriptors from there not printed"}},
        {"LoneTagByteAtTheEndOfTheArea",
         stream({starting(ca_section({0x09, 0x04, 0x4A, 0x30, 0xE6, 0x00, 0x80}))}),
         header_dump("0x10", "0x0", "0x5") + embedded_first_descriptor_dump(),
         {"byte 0: descriptor at byte 6 of the 7-byte descriptor area runs past its end, "
          "descriptors from there not printed"}},

        // Framing.
        {"Empty", {}, "", {}},
        {"SyncLostAndRegained",
         stream({long_first()}) + Bytes(5, 0x00) + stream({starting(e, 9)}),
         embedded_section_dump(),
         {"byte 188: lost sync: 0x00 where the sync byte 0x47 was due"}},
        {"SyncNeverRegained",
         stream({starting(e)}) + Bytes(300, 0x00),
         embedded_section_dump(),
         {"byte 188: lost sync: 0x00 where the sync byte 0x47 was due"}},
        {"SyncRegainedOnTheLastPacket",
         Bytes(10, 0x00) + stream({starting(e)}),
         embedded_section_dump(),
         {"byte 0: lost sync: 0x00 where the sync byte 0x47 was due"}},
        {"ShortTail",
         stream({starting(e)}) + Bytes(100, 0x00),
         embedded_section_dump(),
         {"byte 188: 100 bytes after the last whole packet"}},
        {"OneByteTail",
         stream({starting(e)}) + Bytes{0x47},
         embedded_section_dump(),
         {"byte 188: 1 byte after the last whole packet"}},
        {"NotATransportStream",
         Bytes(1000, 'a'),
         "",
         {"byte 0: lost sync: 0x61 where the sync byte 0x47 was due",
          "byte 1000: no transport packet in 1000 bytes"}},
    };
}

} // namespace stream_cases
