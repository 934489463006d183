// What the map's tables give: a whole stream's CA systems and roles, the PAT and its versions,
// where PMTs come, the SDT's service names, DVB's PIDs of service information, and the programs
// that no PAT lists.
#include <conditional_access/stream_map.hpp>

#include "map_case_checks.hpp"
#include "stream_map_cases.hpp"
#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace ca = conditional_access;
using namespace map_streams;
using namespace map_tests;

// Builds small transport streams packet by packet and states what the map must hold for each:
// programs, services, CA systems, table versions and the roles of PIDs. A case joins a name, a
// stream, the reports expected and, where it has one, a check that reads the finished map. The
// helpers make packets for the streams or turn lists of programs into strings, so that a failed
// comparison prints readable text. Positions in the reports count bytes from the start of the
// stream at 188 a packet, so adding or moving a packet shifts them. The last lines join the case
// lists into one parameter list for the StreamMap suite.
Bytes SDT_packet(std::initializer_list<SDT_service> services, PSI_header header = {},
                 std::uint8_t continuity_counter = 0)
{
    // The counter belongs to the PID, not to the stream: a second packet on 0x0011 in the same
    // case has to pass 1.
    return packet_of(0x0011, SDT_section(services, header), continuity_counter);
}

// A digital television service of "Provider" named `name`, in ASCII.
Bytes named(std::string_view name)
{
    return service_descriptor_bytes(0x01, text_bytes("Provider"), text_bytes(name));
}

// The service_name of each program, or "-" for one without a service.
std::vector<std::string> service_names(const std::vector<ca::mapped_program>& programs)
{
    std::vector<std::string> names;
    names.reserve(programs.size());
    for (const ca::mapped_program& program : programs) {
        // "-" stands for an empty optional only; a service whose name is empty would give "". One
        // entry is pushed for every program, so the names stay in step with the programs.
        names.push_back(program.service ? program.service->service_name : "-");
    }
    return names;
}

// Each program as PID/program_number, and whether it has a PMT.
std::vector<std::string> programs_of(const std::vector<ca::mapped_program>& programs)
{
    std::vector<std::string> listed;
    listed.reserve(programs.size());
    for (const ca::mapped_program& program : programs) {
        // The PID is printed in decimal: PMT PID 0x0100 with program 9 gives "256/9". A missing
        // PMT adds a suffix, so comparing with a plain "256/9" also proves that the PMT was found.
        listed.push_back(std::to_string(program.program_map_PID) + "/" +
                         std::to_string(program.program_number) + (program.PMT ? "" : " no PMT"));
    }
    return listed;
}

// 0.5 s of clear PCRs on PID 0x0700, which no table names.
Bytes half_a_second_clear()
{
    Bytes bytes;
    // Six PCRs at 0, 100, ... 500 ms make five steps. Each step is exactly 100 ms, the longest
    // that is neither reported nor left out of the duration, so the helper adds no PCR step report
    // of its own. The index also serves as the continuity_counter.
    for (std::uint8_t at = 0; at < 6; ++at) {
        bytes += PCR_packet(0x0700, millisecond * 100 * at, at, 0);
    }
    return bytes;
}

// The stream of every table, ECMs and EMMs: the CA systems at each level, and each PID's roles.
std::vector<Map_case> whole_stream_cases()
{
    // The video PID's 61 packets span 6 s in steps of 100 ms. A limit must be exceeded, not just
    // met: 0.5 s after 0.000 s is passed at 0.6 s, in packet 13 (13 * 188 = 2444). The 5 s after
    // 0.100 s are met at 5.1 s and passed at 5.2 s, 46 packets later, in packet 59 (59 * 188 =
    // 11092).
    return {
        {"WholeStream",
         whole_stream(6000 * millisecond),
         {"byte 2444: no PAT section on PID 0x0000 for more than 0.500 s since 0.000 s",
          "byte 2444: no PMT section on PID 0x0100 for more than 0.500 s since 0.000 s",
          "byte 11092: no packet on PID 0x0102 for more than 5.000 s since 0.100 s"},
         [](const ca::stream_map& map) {
             EXPECT_EQ(map.duration, 6000 * millisecond);
             // ASSERT leaves the lambda when it fails, which keeps the lines below from reading an
             // empty optional or an element past the end. EXPECT would go on into them.
             ASSERT_TRUE(map.PAT && map.CAT);
             EXPECT_EQ(map.CAT->CA, (std::vector<ca::CA_system>{{system_a, EMM_a, {0x01, 0x02}}}));
             ASSERT_EQ(map.programs.size(), 1U);
             const std::optional<ca::program_map_table>& table = map.programs[0].PMT;
             ASSERT_TRUE(table);
             EXPECT_EQ(table->CA, (std::vector<ca::CA_system>{{system_a, ECM_a, {}}}));
             ASSERT_EQ(table->streams.size(), 2U);
             // A CA system stays at the level where its descriptor stood: the program's system_a
             // is not copied into the streams, and system_b belongs to the second stream alone.
             EXPECT_TRUE(table->streams[0].CA.empty());
             EXPECT_EQ(table->streams[1].CA, (std::vector<ca::CA_system>{{system_b, ECM_b, {}}}));
             using enum ca::PID_role;
             EXPECT_EQ(roles_of(map, 0x0000), roles({PAT}));
             EXPECT_EQ(roles_of(map, 0x0001), roles({CAT}));
             EXPECT_EQ(roles_of(map, 0x0010), roles({NIT})); // no packet, but a role
             EXPECT_EQ(roles_of(map, PMT_1), roles({PMT}));
             EXPECT_EQ(roles_of(map, video), roles({PCR, ES}));
             EXPECT_EQ(roles_of(map, ECM_b), roles({ECM}));
             EXPECT_EQ(roles_of(map, EMM_a), roles({EMM}));
             // The PIDs are 0x0000, 0x0001, 0x0010, the PMT, video, audio, two ECM PIDs and one
             // EMM PID. PID 0x0010 counts although no packet of it came, because a table names it.
             EXPECT_EQ(map.PIDs.size(), 9U);
             EXPECT_EQ(PID_of(map, video)->census.scrambling_control[0b10], 61U);
             EXPECT_EQ(PID_of(map, audio)->census.scrambling_control[0b11], 1U);
         }},
    };
}

// Where PMTs come: before the PAT, after another section in their packet, two on one PID, and
// after a private section longer than a PMT may be.
std::vector<Map_case> PMT_placement_cases()
{
    // The private section's section_length is 5, so it takes 3 + 5 = 8 bytes and the PMT section
    // starts at the ninth. Those 5 bytes leave no room for a CRC_32, yet no report is expected: a
    // section of this table_id is passed over for its length, and the PMT behind it must still be
    // found.
    const Bytes private_then_PMT =
        packet_of(PMT_1, Bytes{0xC0, 0xB0, 0x05, 0x00, 0x00, 0xC1, 0x00, 0x00} +
                             PMT_section(1, video, {}, {{0x1B, video}}));
    // A private section of 2000 bytes, its table_id 0xC0, over 11 packets.
    const Bytes long_private = psi_section({.table_id = 0xC0}, Bytes(2000 - 3 - 5 - 4, 0x11));
    return {
        {"PMTBeforeThePAT",
         the_PMT() + the_PAT(),
         {},
         [](const ca::stream_map& map) {
             // The PMT section comes while no PAT has named its PID yet, and it comes only once.
             // It must still count for program 1 when the PAT arrives.
             EXPECT_EQ(programs_with_PMT(map), (std::vector<std::uint16_t>{1}));
         }},
        {"PMTAfterAnotherSectionInItsPacket",
         the_PAT() + private_then_PMT,
         {},
         [](const ca::stream_map& map) {
             EXPECT_EQ(programs_with_PMT(map), (std::vector<std::uint16_t>{1}));
         }},
        {"PMTPIDSharedByTwoPrograms",
         packet_of(0x0000, PAT_section({{1, PMT_1}, {2, PMT_1}})) +
             packet_of(PMT_1, PMT_section(2, 0x0201, {}, {{0x1B, 0x0201}}) +
                                  PMT_section(1, video, {}, {{0x1B, video}})),
         {},
         [](const ca::stream_map& map) {
             // Program 2's section is the first in the packet, yet program 1 leads the list: the
             // order does not follow the arrival of the PMTs.
             EXPECT_EQ(programs_with_PMT(map), (std::vector<std::uint16_t>{1, 2}));
             // The PCR_PID tells the two sections apart. If both programs were given the same
             // section of the shared PID, the list above would still match and this line would
             // fail.
             EXPECT_EQ(map.programs[1].PMT->PCR_PID, 0x0201);
         }},
        {"PMTPIDWithAPrivateSectionLongerThan1021Bytes",
         the_PAT() + section_packets(PMT_1, long_private) +
             packet_of(PMT_1, PMT_section(1, video, {}, {{0x1B, video}}), 11),
         {},
         [](const ca::stream_map& map) {
             // The first packet of the long section holds 183 bytes after its pointer_field and
             // the others up to 184, so 2000 bytes need 183 + 10 * 184 = 2023 bytes of room, or 11
             // packets. They use counters 0 to 10, hence 11 for the PMT. The private section's
             // length is above a PMT's limit and must be neither reported nor allowed to hide the
             // PMT.
             EXPECT_EQ(programs_with_PMT(map), (std::vector<std::uint16_t>{1}));
         }},
    };
}

// The PAT: in two sections, a new version, and a next one not yet used.
std::vector<Map_case> PAT_cases()
{
    return {
        {"PATInTwoSections",
         packet_of(0x0000, PAT_section({{1, PMT_1}}, {.last_section_number = 1})) +
             packet_of(0x0000,
                       PAT_section({{2, 0x0200}}, {.section_number = 1, .last_section_number = 1}),
                       1),
         {},
         [](const ca::stream_map& map) {
             // Sections 0 and 1 of the same version make one table, so the second adds its program
             // to the first's instead of replacing it.
             ASSERT_EQ(map.programs.size(), 2U);
             EXPECT_EQ(map.programs[0].program_number, 1);
             EXPECT_EQ(map.programs[1].program_map_PID, 0x0200);
         }},
        {"NewPATVersion",
         packet_of(0x0000, PAT_section({{1, PMT_1}})) +
             packet_of(0x0000, PAT_section({{2, 0x0200}}, {.version_number = 1}), 1),
         {},
         [](const ca::stream_map& map) {
             ASSERT_TRUE(map.PAT);
             EXPECT_EQ(map.PAT->version_number, 1);
             // A new version replaces the whole table: program 1 was only in version 0 and must be
             // gone, not merged with program 2.
             ASSERT_EQ(map.programs.size(), 1U);
             EXPECT_EQ(map.programs[0].program_number, 2);
         }},
        {"NextPATNotUsed",
         the_PAT() + packet_of(0x0000,
                               PAT_section({{2, 0x0200}},
                                           {.version_number = 1, .current_next_indicator = false}),
                               1),
         {},
         [](const ca::stream_map& map) {
             // With current_next_indicator 0 the section announces a table that is not in force
             // yet. Its higher version_number must not displace the PAT in use.
             ASSERT_EQ(map.programs.size(), 1U);
             EXPECT_EQ(map.programs[0].program_number, 1);
         }},
    };
}

// The SDT: its services name the programs of the same service_id.
std::vector<Map_case> SDT_cases()
{
    return {
        {"ServiceNamesFromTheSDT",
         the_PAT() + the_PMT() +
             SDT_packet({{7, named("No program")},
                         {1, Bytes{0x0A, 0x04, 'e', 'n', 'g', 0x00} +
                                 service_descriptor_bytes(0x19, text_bytes("Provider"),
                                                          text_bytes("Caf") + Bytes{0xC2, 'e'}) +
                                 named("Second descriptor")}},
                        {.bytes_3_and_4 = 0x0421, .version_number = 3}),
         {},
         [](const ca::stream_map& map) {
             ASSERT_TRUE(map.SDT);
             EXPECT_EQ(map.SDT->transport_stream_id, 0x0421);
             EXPECT_EQ(map.SDT->original_network_id, 0x0001);
             EXPECT_EQ(map.SDT->version_number, 3);
             // Service 7 is in the SDT but in no PAT or PMT. A service only names a program that
             // exists and does not add one.
             ASSERT_EQ(map.programs.size(), 1U);
             // The service descriptor stands behind another descriptor, which has to be stepped
             // over, and the first of the two service descriptors wins over "Second descriptor".
             // In DVB's default character table 0xC2 is an acute accent that comes before its
             // letter, so 0xC2 'e' turns into the single character U+00E9.
             EXPECT_EQ(map.programs[0].service,
                       (ca::mapped_service{0x19, "Provider", "Caf\u00E9"}));
             EXPECT_EQ(roles_of(map, 0x0011), roles({ca::PID_role::SI}));
         }},
        {"SDTInTwoSections",
         packet_of(0x0000, PAT_section({{1, PMT_1}, {2, 0x0200}})) +
             SDT_packet({{1, named("One")}}, {.last_section_number = 1}) +
             SDT_packet({{2, named("Two")}}, {.section_number = 1, .last_section_number = 1}, 1),
         {},
         [](const ca::stream_map& map) {
             // Each name comes from a different section of one SDT, so the second section must not
             // discard the services of the first.
             EXPECT_EQ(service_names(map.programs), (std::vector<std::string>{"One", "Two"}));
         }},
        {"NewSDTVersion",
         the_PAT() + SDT_packet({{1, named("Old")}}) +
             SDT_packet({{1, named("New")}}, {.version_number = 1}, 1),
         {},
         [](const ca::stream_map& map) {
             ASSERT_TRUE(map.SDT);
             EXPECT_EQ(map.SDT->version_number, 1);
             EXPECT_EQ(service_names(map.programs), std::vector<std::string>{"New"});
         }},
        {"SDTOfAnotherTransportStreamSkipped",
         the_PAT() + SDT_packet({{1, named("Other")}}, {.table_id = 0x46, .bytes_3_and_4 = 2}),
         {},
         [](const ca::stream_map& map) {
             // Table_id 0x46 describes another transport stream, whose service_id 1 has nothing to
             // do with program 1 here. It is skipped without a report, unlike table_id 0x40 on the
             // same PID, which is a fault.
             EXPECT_FALSE(map.SDT);
             EXPECT_EQ(service_names(map.programs), std::vector<std::string>{"-"});
         }},
        {"BATAndStuffingOnTheSDTPIDSkipped",
         the_PAT() +
             packet_of(0x0011, psi_section({.table_id = 0x4A}, Bytes{0xF0, 0x00, 0xF0, 0x00}) +
                                   psi_section({.table_id = 0x72}, Bytes(20, 0xFF))) +
             SDT_packet({{1, named("Actual")}}, {}, 1),
         {},
         [](const ca::stream_map& map) {
             // Both skipped sections share one packet, and table_ids 0x4A and 0x72 may stand on
             // this PID, so neither is reported. The SDT in the next packet must still be read.
             EXPECT_EQ(service_names(map.programs), std::vector<std::string>{"Actual"});
         }},
    };
}

// The SDT's faults, and a service that names nothing.
std::vector<Map_case> SDT_fault_cases()
{
    // In the loop case, three bytes come before the 7-byte loop. Its one entry has 5 fixed bytes
    // and claims 3 bytes of descriptors, 8 in all, so the section is dropped. In the descriptor
    // case the loop itself is sound, and only the descriptor claims 9 bytes where 1 is left.
    return {
        {"OtherTableOnTheSDTPID",
         the_PAT() + packet_of(0x0011, psi_section({.table_id = 0x40}, Bytes{0xF0, 0x00})),
         {"byte 188: table_id 0x40 on PID 0x0011 is not 0x42, section dropped"},
         [](const ca::stream_map& map) { EXPECT_FALSE(map.SDT); }},
        {"ServiceLoopPastItsEnd",
         the_PAT() + packet_of(0x0011, psi_section({.table_id = 0x42},
                                                   Bytes{0x00, 0x01, 0xFF, 0x00, 0x01, 0xFC, 0x80,
                                                         0x03, 0x48, 0x01})),
         {"byte 188: service loop entry at byte 0 of the 7-byte loop on PID 0x0011 runs past its "
          "end, section "
          "dropped"},
         [](const ca::stream_map& map) { EXPECT_FALSE(map.SDT); }},
        {"ServiceDescriptorPastItsLoop",
         the_PAT() + SDT_packet({{1, Bytes{0x48, 0x09, 0x01}}}),
         {"byte 188: descriptor at byte 0 of the 3-byte descriptor area on PID 0x0011 runs past "
          "its end, "
          "descriptors from there not printed"},
         [](const ca::stream_map& map) {
             // A broken descriptor costs only the descriptors from there on. The section and its
             // table stay, but the program gets no service.
             EXPECT_TRUE(map.SDT);
             EXPECT_EQ(service_names(map.programs), std::vector<std::string>{"-"});
         }},
        {"ServiceWithoutAServiceDescriptor",
         the_PAT() + SDT_packet({{1, Bytes{0x0A, 0x04, 'e', 'n', 'g', 0x00}}}),
         {},
         [](const ca::stream_map& map) {
             EXPECT_EQ(service_names(map.programs), std::vector<std::string>{"-"});
         }},
    };
}

// DVB's PIDs of service information, and the PMTs that no program of the PAT is.
std::vector<Map_case> SI_and_unlisted_program_cases()
{
    return {
        {"SIPIDsHaveTheirRole",
         the_PAT() + payload_packet(0x0010, 0) + payload_packet(0x0012, 0) +
             payload_packet(0x001F, 0) + payload_packet(0x0020, 0),
         {},
         [](const ca::stream_map& map) {
             using enum ca::PID_role;
             // The two roles have separate sources: NIT comes from the PAT's entry for the
             // network, SI from the PID's fixed place in DVB's range.
             EXPECT_EQ(roles_of(map, 0x0010), roles({NIT, SI}));
             EXPECT_EQ(roles_of(map, 0x0012), roles({SI}));
             EXPECT_EQ(roles_of(map, 0x001F), roles({SI}));
             // 0x001F is the last PID with the role and 0x0020 the first without, although a
             // packet of each came.
             EXPECT_EQ(roles_of(map, 0x0020), 0);
         }},
        {"PMTsNoPATLists",
         the_PAT() +
             packet_of(PMT_1, PMT_section(1, video, {}, {{0x1B, video}}) +
                                  PMT_section(9, 0x0901, {}, {{0x1B, 0x0901}})) +
             packet_of(0x0300, PMT_section(3, 0x0301, CA_descriptor_bytes(system_a, 0x0302),
                                           {{0x1B, 0x0301}})) +
             SDT_packet({{3, named("Three")}}) + half_a_second_clear(),
         {"byte 1128: no PCR on PID 0x0101 for more than 0.100 s since 0.000 s"},
         [](const ca::stream_map& map) {
             // The one report is for program 1's PCR PID: the PCRs start in packet 4, so 200 ms,
             // the first time over 100 ms, falls in packet 6 (6 * 188 = 1128). The PCR PIDs of
             // programs 9 and 3 are missing too, but go unreported, since a PAT exists and does
             // not list them.
             EXPECT_EQ(programs_of(map.programs), std::vector<std::string>{"256/1"});
             EXPECT_EQ(programs_of(map.unlisted_programs),
                       (std::vector<std::string>{"256/9", "768/3"}));
             EXPECT_EQ(service_names(map.unlisted_programs),
                       (std::vector<std::string>{"-", "Three"}));
             using enum ca::PID_role;
             EXPECT_EQ(roles_of(map, 0x0300), roles({PMT}));
             EXPECT_EQ(roles_of(map, 0x0301), 0); // neither PCR nor ES
             EXPECT_EQ(roles_of(map, 0x0302), 0); // no ECM, and not checked for packets
         }},
        {"PMTsWithoutAPAT",
         packet_of(0x0300, PMT_section(5, 0x0301, {}, {{0x1B, 0x0301}})) +
             packet_of(0x0200, PMT_section(4, 0x0201, {}, {{0x1B, 0x0201}}) +
                                   PMT_section(2, 0x0202, {}, {{0x1B, 0x0202}})) +
             half_a_second_clear(),
         {"byte 752: no PCR on PID 0x0201 for more than 0.100 s since 0.000 s",
          "byte 752: no PCR on PID 0x0202 for more than 0.100 s since 0.000 s",
          "byte 752: no PCR on PID 0x0301 for more than 0.100 s since 0.000 s",
          "byte 1504: no PAT on PID 0x0000 in 0.500 s of stream"},
         [](const ca::stream_map& map) {
             // The list is sorted by PID, then by program_number; the sections came in the order
             // 5, 4, 2. Without a PAT the PCR PIDs of these programs are checked after all, which
             // gives the three reports at byte 752. The missing PAT is reported at byte 1504, the
             // end of the eight packets.
             EXPECT_EQ(programs_of(map.unlisted_programs),
                       (std::vector<std::string>{"512/2", "512/4", "768/5"}));
         }},
    };
}

INSTANTIATE_TEST_SUITE_P(Tables, StreamMap,
                         testing::ValuesIn(joined({whole_stream_cases(), PMT_placement_cases(),
                                                   PAT_cases(), SDT_cases(), SDT_fault_cases(),
                                                   SI_and_unlisted_program_cases()})),
                         case_name);

} // namespace
