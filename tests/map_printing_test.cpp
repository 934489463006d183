// The map printed: the stream line and the bytes in no unit, the words of faults and the summary
// line, the figures in time of every PID, the names in text and JSON, and service names that no
// control character gets out of.
#include <conditional_access/fault.hpp>
#include <conditional_access/fault_summary.hpp>
#include <conditional_access/print_stream_map.hpp>
#include <conditional_access/stream_map.hpp>

#include "fault_lines.hpp"
#include "map_case_checks.hpp"
#include "stream_map_cases.hpp"
#include "stream_text.hpp"
#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace ca = conditional_access;
using namespace map_streams;
using namespace map_tests;

// The bytes in no unit, after "bytes" in JSON and on the stream line when there are any, with a
// hint once they are more than half of the input.
TEST(StreamMapSkipped, CountsTheBytesInNoUnitAndHintsWhenTheyAreMost)
{
    // One input with what it must give in both outputs. JSON carries "skipped" even when it is 0,
    // while the stream line then leaves the figure out, so the two expectations are kept apart.
    struct Skipped_case {
        Bytes stream;
        std::string JSON_members;
        std::string stream_line;
    };
    // The last two cases sit on each side of the hint's limit: 188 skipped of 376 bytes is exactly
    // half and gives no hint, 189 of 377 is more than half and does. The ten 0x47 bytes of the
    // second case are sync bytes, but too few for a packet, so they count as skipped all the same.
    for (const Skipped_case& c : std::vector<Skipped_case>{
             {the_PAT(), R"("bytes":188,"skipped":0,"packets":1,)",
              "stream: 188-byte packets, 188 bytes, 1 packet, duration unknown (no PID with two "
              "PCRs: nothing timed or checked in time), bitrate unknown"},
             {the_PAT() + Bytes(10, 0x47), R"("bytes":198,"skipped":10,"packets":1,)",
              "stream: 188-byte packets, 198 bytes, 10 skipped, 1 packet, duration unknown (no PID "
              "with two PCRs: nothing timed or checked in time), "
              "bitrate unknown"},
             {the_PAT() + Bytes(188, 0x00), R"("bytes":376,"skipped":188,"packets":1,)",
              "stream: 188-byte packets, 376 bytes, 188 skipped, 1 packet, duration unknown (no "
              "PID with two PCRs: nothing timed or checked in time), "
              "bitrate unknown"},
             {the_PAT() + Bytes(189, 0x00), R"("bytes":377,"skipped":189,"packets":1,)",
              "stream: 188-byte packets, 377 bytes, 189 skipped (not a transport stream, or "
              "another packet size?), 1 packet, duration unknown (no PID with two PCRs: nothing "
              "timed or checked in time), bitrate unknown"},
         }) {
        SCOPED_TRACE(c.stream_line);

        const Mapped mapped = map_of(c.stream, 100);
        const std::string text =
            output_of([&](std::FILE* out) { ca::print_stream_map(mapped.map, out); });

        // A fragment is searched for rather than the whole JSON compared, so members elsewhere can
        // change without touching this test. The three members must stay next to each other and in
        // this order.
        EXPECT_NE(mapped.json.find(c.JSON_members), std::string::npos) << mapped.json;
        // The rest of the text is cut off at the first line break, as the stream line must come
        // first and is all that is compared here.
        EXPECT_EQ(text.substr(0, text.find('\n')), c.stream_line);
    }
}

// The map reads many PIDs, and its words of every fault on one name it; the scan's section checks
// leave PID 0x0001 unsaid. A framing fault, or a datagram's, is on none.
TEST(MapFaultWords, NameThePIDOfEveryFaultThatHasOne)
{
    using enum ca::fault_kind;
    // Kinds listed here are passed over by the loop below: nothing is asserted about their words,
    // not even that they leave a PID out.
    const std::vector<ca::fault_kind> on_no_PID{
        sync_lost,     short_tail,       datagram_not_transport_stream, datagram_not_RTP,
        RTP_duplicate, RTP_packets_lost, RTP_sequence_restart,          RTP_out_of_order,
        input_stalled,
    };
    // For these kinds the PID appears only when the caller asks for it with PID_in_reason::always.
    // The default words must leave it out, and the loop checks that too.
    const std::vector<ca::fault_kind> section_checks{
        wrong_table_id,        section_syntax_indicator_0, section_length_too_small,
        wrong_crc_32,          descriptor_past_area,       program_loop_past_end,
        program_info_past_end, service_loop_past_end,
    };
    const auto among = [](const std::vector<ca::fault_kind>& kinds, ca::fault_kind kind) {
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    };
    // The loop goes over the program's own table of kinds, so a kind added there is tested without
    // a change here. It must then name its PID in both forms of the words, or be entered in one of
    // the two lists above.
    for (const ca::fault_kind_row& row : ca::fault_kinds) {
        const ca::fault_kind kind = row.kind;
        SCOPED_TRACE(row.name);
        if (among(on_no_PID, kind)) {
            continue;
        }
        // The value and the reference are small numbers unlike the PID, so the text searched for
        // can come from the PID member alone.
        const ca::fault fault{.kind = kind, .PID = 0x0123, .value = 2, .reference = 1};

        EXPECT_NE(reason_of(fault, ca::PID_in_reason::always).find("PID 0x0123"), std::string::npos)
            << reason_of(fault, ca::PID_in_reason::always);
        // Comparing two truth values checks both directions at once: a section check that names
        // the PID by default fails, and so does another kind that leaves it out.
        EXPECT_EQ(reason_of(fault).find("PID 0x0123") == std::string::npos,
                  among(section_checks, kind))
            << reason_of(fault);
    }
}

// The line that ends the map's text: each kind once, in the order it first came.
TEST(FaultSummary, CountsEachKindInTheOrderItFirstCame)
{
    using enum ca::fault_kind;
    // The kinds are given in the order the faults come, and the line includes its final line
    // break. Without faults the line is empty, so nothing at all is printed, not even the word
    // "faults".
    struct Summary_case {
        std::vector<ca::fault_kind> kinds;
        std::string line;
    };
    // In the second case PAT_missing comes between two continuity_counter faults. The later ones
    // are added to the count opened by the first, which keeps its place at the front: 3, then 1.
    for (const Summary_case& c : std::vector<Summary_case>{
             {{}, ""},
             {{continuity_counter, PAT_missing, continuity_counter, continuity_counter},
              "faults: 3 continuity_counter, 1 PAT_missing\n"},
             {{service_loop_past_end, sync_lost, service_loop_past_end},
              "faults: 2 service_loop_past_end, 1 sync_lost\n"},
         }) {
        SCOPED_TRACE(c.line);
        // A new summary for each case, as count_fault adds to what is already there and counts
        // would otherwise run on from one case into the next.
        ca::fault_summary summary{};
        for (const ca::fault_kind kind : c.kinds) {
            ca::count_fault(summary, ca::fault{.kind = kind});
        }

        EXPECT_EQ(output_of([&](std::FILE* out) { ca::print_fault_summary(summary, out); }),
                  c.line);
    }
}

// The text shows every figure in time, those of PIDs that no line of a table shows too.
TEST(StreamMapText, ShowsTheFiguresInTimeOfEveryPID)
{
    // There is no PAT or PMT here, so no program line can show these PIDs' figures. The audio and
    // video PIDs have two PCRs each, 40 ms apart, and 0x0ABC goes from '10' to '11' once, which
    // makes one parity change and no period.
    const Bytes stream = PCR_packet(audio, 0) + PCR_packet(video, 0) +
                         PCR_packet(audio, 40 * millisecond, 1) + payload_packet(0x0ABC, 0b10) +
                         payload_packet(0x0ABC, 0b11, 1) + PCR_packet(video, 40 * millisecond, 1);

    const std::string text =
        output_of([&](std::FILE* out) { ca::print_stream_map(map_of(stream, 1000).map, out); });

    EXPECT_TRUE(
        text.starts_with("stream: 188-byte packets, 1128 bytes, 6 packets, duration "
                         "0.040 s from the PCRs, bitrate 150400 bit/s, time base PID 0x0102\n"));
    // The lines go by PID and not by arrival: 0x0101 comes before 0x0102, although the audio PID
    // 0x0102 sends its PCR first.
    EXPECT_NE(text.find("PCRs, sections and changes the lines above leave out:\n"
                        "  0x0101: 2 PCRs every 40.000/40.000/40.000 ms (min/mean/max)\n"
                        "  0x0102: 2 PCRs every 40.000/40.000/40.000 ms (min/mean/max)\n"
                        "  0x0abc: 1 parity change\n"),
              std::string::npos);
    // The PID has 2 of the 6 packets, and 50133 is that third of the stream's 150400 bit/s, cut to
    // a whole number. One packet is even, '10', and one odd, '11'. The "-" under roles stands for
    // a PID that nothing refers to.
    EXPECT_NE(text.find("0x0abc        2                 0        0         0        1        1 "
                        "      50133  -\n"),
              std::string::npos);
}

// The map's text and JSON name the CA systems, the streams' kinds and the programs' services, and
// list the programs no PAT lists; a CA_PID of 0x1FFF counts nothing.
class StreamMapNames : public testing::Test {
  protected:
    // Both tests read these same six packets, so a change here has to be carried into the expected
    // text and into the expected JSON. No packet brings a PCR, which is why the text gives no
    // duration or bitrate.
    static Bytes stream()
    {
        // This descriptor goes to the program level of the PMT, so its ECM PID 0x0600 applies to
        // all three streams of the program, in the text also to the two that have no CA descriptor
        // of their own.
        const Bytes Viaccess_ECM = CA_descriptor_bytes(0x0500, 0x0600);
        // Descriptor tag 0x56 with a length of 5: three letters of language, then two bytes.
        // Stream type 0x06 alone does not tell the kind, so the audio PID is named teletext
        // through this descriptor, and 0x0103, of the same type without one, gets no kind.
        const Bytes teletext{0x56, 0x05, 'e', 'n', 'g', 0x09, 0x00};
        // "Café", a line break and "Info" from "Prov" in the default table.
        const Bytes name = text_bytes("Caf") + Bytes{0xC2, 'e', 0x8A} + text_bytes("Info");
        // Three things are set up on purpose. The PAT lists program 0x2263 alone, which leaves
        // program 3 on PID 0x0300 unlisted. The video stream repeats its descriptor for 0x0601:
        // the text gives two ECM lines, but names the PID once among the stream's ECM PIDs. The
        // payload packet on 0x0600 completes no section, so that PID shows 1 packet and 0
        // sections.
        return packet_of(0x0000, PAT_section({{0x2263, PMT_1}})) +
               packet_of(0x0001, CAT_section(CA_descriptor_bytes(0x1811, 0x1FFF))) +
               packet_of(PMT_1, PMT_section(0x2263, video, Viaccess_ECM,
                                            {{0x1B, video,
                                              CA_descriptor_bytes(0x0500, 0x0601) +
                                                  CA_descriptor_bytes(0x0500, 0x0601) +
                                                  CA_descriptor_bytes(0x1811, 0x1FFF)},
                                             {0x06, audio, teletext},
                                             {0x06, 0x0103}})) +
               packet_of(0x0300, PMT_section(3, 0x0301, {}, {{0x24, 0x0301}})) +
               packet_of(0x0011, SDT_section({{0x2263, service_descriptor_bytes(
                                                           0x01, text_bytes("Prov"), name)}})) +
               payload_packet(0x0600, 0);
    }
};

TEST_F(StreamMapNames, InText)
{
    const Bytes bytes = stream();
    const Mapped mapped = map_of(bytes, bytes.size());

    const std::string text =
        output_of([&](std::FILE* out) { ca::print_stream_map(mapped.map, out); });

    // The whole text is compared, so wording, order and column widths all count. The table of PIDs
    // has no row for 0x1fff, although descriptors name it, nor for 0x0301, the stream of the
    // unlisted program. The line break in the service name comes out as a space, which keeps the
    // program on one line.
    EXPECT_EQ(
        text,
        "stream: 188-byte packets, 1128 bytes, 6 packets, duration unknown (no PID with two PCRs: "
        "nothing timed or checked in time), bitrate unknown\n"
        "PAT: transport_stream_id 0x0001, version_number 0, 1 program, 1 section\n"
        "CAT: version_number 0, 1 section\n"
        "  EMM PID 0x1fff, CA_system_ID 0x1811 (Nagravision): none, 0x1fff meaning no EMM\n"
        "SDT: transport_stream_id 0x0001, original_network_id 0x0001, version_number 0, "
        "1 section\n"
        "program 0x2263 (8803) \"Caf\u00E9 Info\" from \"Prov\": PMT PID 0x0100, "
        "version_number 0, 1 section; PCR_PID 0x0101, 0 PCRs\n"
        "  ECM PID 0x0600, CA_system_ID 0x0500 (Viaccess), program level: 1 packet, 0 "
        "sections, 0 changes\n"
        "  ECM PID 0x0601, CA_system_ID 0x0500 (Viaccess), stream 0x0101: 0 packets, 0 "
        "sections, 0 changes\n"
        "  ECM PID 0x0601, CA_system_ID 0x0500 (Viaccess), stream 0x0101: 0 packets, 0 "
        "sections, 0 changes\n"
        "  ECM PID 0x1fff, CA_system_ID 0x1811 (Nagravision), stream 0x0101: none, 0x1fff "
        "meaning no ECM\n"
        "  stream 0x0101, stream_type 0x1b (AVC video): 0 packets, 0 clear, 0 even, 0 odd; "
        "CA systems 0x0500 (Viaccess) with ECM PIDs 0x0600 0x0601, 0x1811 (Nagravision) "
        "with no ECM PID\n"
        "  stream 0x0102, stream_type 0x06 (teletext): 0 packets, 0 clear, 0 even, 0 odd; "
        "CA systems 0x0500 (Viaccess) with ECM PID 0x0600\n"
        "  stream 0x0103, stream_type 0x06: 0 packets, 0 clear, 0 even, 0 odd; CA systems "
        "0x0500 (Viaccess) with ECM PID 0x0600\n"
        "programs no PAT lists:\n"
        "program 0x0003 (3): PMT PID 0x0300, version_number 0, 1 section; PCR_PID 0x0301\n"
        "  stream 0x0301, stream_type 0x24 (HEVC video): 0 packets, 0 clear, 0 even, 0 odd; "
        "CA systems none\n"
        "PIDs nothing refers to: none\n"
        "PID     packets  transport_errors    clear  reserved     even      odd     bitrate  "
        "roles\n"
        "0x0000        1                 0        1         0        0        0           -  PAT\n"
        "0x0001        1                 0        1         0        0        0           -  CAT\n"
        "0x0011        1                 0        1         0        0        0           -  SI\n"
        "0x0100        1                 0        1         0        0        0           -  PMT\n"
        "0x0101        0                 0        0         0        0        0           -  PCR "
        "ES\n"
        "0x0102        0                 0        0         0        0        0           -  ES\n"
        "0x0103        0                 0        0         0        0        0           -  ES\n"
        "0x0300        1                 0        1         0        0        0           -  PMT\n"
        "0x0600        1                 0        1         0        0        0           -  ECM\n"
        "0x0601        0                 0        0         0        0        0           -  "
        "ECM\n");
}

TEST_F(StreamMapNames, InJSON)
{
    const Bytes bytes = stream();
    const Mapped mapped = map_of(bytes, bytes.size());

    // Neighbouring literals without a comma between them join into one fragment, whose members
    // must follow each other exactly. Numbers are decimal here: 6161 is 0x1811, 8191 is 0x1FFF.
    // Stream 259 has an empty "CA" because JSON gives a stream's own descriptors, where the text
    // adds those of the program level. The line break in the service name stays, escaped as \n.
    for (const char* member : {
             R"("CAT":{"version_number":0,"CA":[{"CA_system_ID":6161,"CA_system_name":)"
             R"("Nagravision","CA_PID":8191,"private_data":""}]},)"
             R"("SDT":{"transport_stream_id":1,"original_network_id":1,"version_number":0},)"
             R"("programs":[{"program_number":8803,"program_map_PID":256,"PMT":)",
             R"("streams":[{"stream_type":27,"kind":"AVC video","elementary_PID":257,)",
             R"({"stream_type":6,"kind":"teletext","elementary_PID":258,)",
             R"({"stream_type":6,"kind":null,"elementary_PID":259,"CA":[]}]},)"
             R"("service":{"service_type":1,"provider_name":"Prov","service_name":"Café\nInfo"}}],)"
             R"("unlisted_programs":[{"program_number":3,"program_map_PID":768,"PMT":)"
             R"({"version_number":0,"PCR_PID":769,"CA":[],"streams":[{"stream_type":36,)"
             R"("kind":"HEVC video","elementary_PID":769,"CA":[]}]},"service":null}],"PIDs":)",
             R"({"PID":17,"roles":["SI"],)",
         }) {
        EXPECT_NE(mapped.json.find(member), std::string::npos) << member;
    }
}

// No byte of a service name moves or recolours a terminal: in text each control character, C0,
// DEL or C1 (U+009B being CSI), is one U+FFFD; JSON escapes C0 as it must and keeps the others.
TEST(StreamMapServiceName, ShowsEachControlCharacterInTextAsAReplacement)
{
    // UTF-8 (selector 0x15): "A", ESC "[1m", "B", U+009B "2J", DEL, "C".
    const Bytes name = Bytes{0x15, 'A', 0x1B, '[', '1', 'm', 'B', 0xC2, 0x9B, '2', 'J', 0x7F, 'C'};
    // The PAT and the PMT put program 0x2263 in the map, and the SDT then gives that program its
    // service name.
    const Bytes bytes =
        packet_of(0x0000, PAT_section({{0x2263, PMT_1}})) +
        packet_of(PMT_1, PMT_section(0x2263, video, {}, {{0x1B, video}})) +
        packet_of(
            0x0011,
            SDT_section({{0x2263, service_descriptor_bytes(0x01, text_bytes("Prov"), name)}}));
    const Mapped mapped = map_of(bytes, bytes.size());

    const std::string text =
        output_of([&](std::FILE* out) { ca::print_stream_map(mapped.map, out); });

    // U+009B takes two bytes in UTF-8, 0xC2 0x9B, yet gives one U+FFFD, so the replacement goes by
    // character and not by byte. What followed the control characters, "[1m" and "2J", stays as
    // plain text.
    EXPECT_NE(text.find("program 0x2263 (8803) \"A\uFFFD[1mB\uFFFD2J\uFFFDC\" from \"Prov\": "),
              std::string::npos)
        << text;
    EXPECT_NE(mapped.json.find("\"service_name\":\"A\\u001b[1mB\xC2\x9B"
                               "2J\x7F"
                               "C\""),
              std::string::npos)
        << mapped.json;
}

} // namespace
