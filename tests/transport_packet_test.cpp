// Transport packets read from their 188 bytes: each header field, the adaptation field's
// discontinuity_indicator and where the payload lies, at the limits of adaptation_field_length.
#include <conditional_access/transport_packet.hpp>

#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

namespace ca = conditional_access;

struct Packet_case {
    const char* name;
    Packet packet;
    std::size_t payload_at; // where the payload starts; 188 for none
    bool adaptation_field_fits;
};

TEST(TransportPacket, ReadsTheHeaderFields)
{
    const Bytes bytes = packet_bytes({.PID = 0x1ABC,
                                      .payload_unit_start_indicator = true,
                                      .continuity_counter = 0x0D,
                                      .adaptation_field_control = 0b11,
                                      .transport_error_indicator = true,
                                      .transport_scrambling_control = 0b10});
    const ca::transport_packet packet =
        ca::read_transport_packet(std::span<const std::uint8_t, 188>{bytes.data(), 188});

    EXPECT_EQ(packet.transport_error_indicator, 1);
    EXPECT_EQ(packet.payload_unit_start_indicator, 1);
    EXPECT_EQ(packet.transport_priority, 0);
    EXPECT_EQ(packet.PID, 0x1ABC);
    EXPECT_EQ(packet.transport_scrambling_control, 0b10);
    EXPECT_EQ(packet.adaptation_field_control, 0b11);
    EXPECT_EQ(packet.continuity_counter, 0x0D);
    // Byte 1 bit 5: transport_priority, and nothing else.
    Bytes priority = packet_bytes({.PID = 0x0000});
    priority[1] = 0x20;
    EXPECT_EQ(ca::read_transport_packet(std::span<const std::uint8_t, 188>{priority.data(), 188})
                  .transport_priority,
              1);
}

TEST(TransportPacket, FindsThePayloadAfterTheAdaptationField)
{
    const std::vector<Packet_case> cases{
        {"payload only", {.adaptation_field_control = 0b01}, 4, true},
        {"no adaptation field, no payload", {.adaptation_field_control = 0b00}, 188, true},
        {"adaptation field only, longest",
         {.adaptation_field_control = 0b10, .adaptation_field_length = 183},
         188,
         true},
        {"adaptation field only, one too long",
         {.adaptation_field_control = 0b10, .adaptation_field_length = 184},
         188,
         false},
        {"both, empty adaptation field",
         {.adaptation_field_control = 0b11, .adaptation_field_length = 0},
         5,
         true},
        {"both, one payload byte",
         {.adaptation_field_control = 0b11, .adaptation_field_length = 182},
         187,
         true},
        {"both, no room for payload",
         {.adaptation_field_control = 0b11, .adaptation_field_length = 183},
         188,
         false},
        {"both, longest the byte holds",
         {.adaptation_field_control = 0b11, .adaptation_field_length = 255},
         188,
         false},
    };
    for (const Packet_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A heap copy of exactly 188 bytes, so the sanitizer build catches any read past them.
        const Bytes bytes = packet_bytes(c.packet);

        const ca::transport_packet packet =
            ca::read_transport_packet(std::span<const std::uint8_t, 188>{bytes.data(), 188});

        EXPECT_EQ(ca::adaptation_field_fits(packet), c.adaptation_field_fits);
        EXPECT_EQ(packet.payload.data() - bytes.data(),
                  packet.payload.empty() ? packet.payload.data() - bytes.data()
                                         : static_cast<std::ptrdiff_t>(c.payload_at));
        EXPECT_EQ(packet.payload.size(), 188 - c.payload_at);
    }
}

TEST(TransportPacket, ReadsDiscontinuityIndicatorOnlyFromAnAdaptationField)
{
    struct Discontinuity_case {
        const char* name;
        Packet packet;
        unsigned discontinuity_indicator;
    };
    for (const Discontinuity_case& c : std::vector<Discontinuity_case>{
             {"set", {.adaptation_field_control = 0b11, .discontinuity_indicator = true}, 1},
             {"clear", {.adaptation_field_control = 0b10, .discontinuity_indicator = false}, 0},
             // With adaptation_field_length 0 there is no flags byte: byte 5 is payload.
             {"no flags byte",
              {.adaptation_field_control = 0b11, .adaptation_field_length = 0, .payload = {0x80}},
              0},
             // Without an adaptation field, byte 5 is payload too.
             {"no adaptation field", {.payload = {0x00, 0x80}}, 0},
             {"field too long",
              {.adaptation_field_control = 0b10,
              .adaptation_field_length = 190,
              .discontinuity_indicator = true},
              0},
         }) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = packet_bytes(c.packet);

        EXPECT_EQ(ca::read_transport_packet(std::span<const std::uint8_t, 188>{bytes.data(), 188})
                      .discontinuity_indicator,
                  c.discontinuity_indicator);
    }
}

} // namespace
