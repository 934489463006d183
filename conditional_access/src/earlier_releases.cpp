// What programs built against earlier 1.x releases call in the shared library and programs built
// now no longer do, each with the meaning and the layout it had then. Nothing refers to this
// file, so a static link leaves it out. It must not include ca_section_scanner.hpp: the 1.1
// scanner record below has the name that the 1.2 record has in its own inline namespace.
#include <conditional_access/ca_descriptor.hpp>
#include <conditional_access/ca_section.hpp>
#include <conditional_access/fault.hpp>
#include <conditional_access/printed_sections.hpp>
#include <conditional_access/transport_packet.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace conditional_access {

// read_ca_section and the 6-byte read_ca_descriptor were out of line in 1.0 and are constexpr in
// their headers since 1.1, so a new caller inlines them; a 1.0 program still looks them up by
// their 1.0 symbols. Taking each one's address in a variable the compiler must keep makes it emit
// the function out of line in this object, and exported_symbols.txt exports it.
namespace {

[[gnu::used]] constexpr std::optional<CA_section> (*read_ca_section_of_1_0)(
    std::span<const std::uint8_t>) = &read_ca_section;
[[gnu::used]] constexpr CA_descriptor (*read_ca_descriptor_of_1_0)(
    std::span<const std::uint8_t, ca_descriptor_size>) = &read_ca_descriptor;

// The carried state of 1.1's scanner: 188-byte packets only, and a section buffer of 1024 bytes.
struct packet_framer_of_1_1 {
    std::uint64_t offset = 0;
    bool in_sync = true;
    std::size_t carry_size = 0;
    std::array<std::uint8_t, 2 * transport_packet_size> carry{};
};

struct section_gatherer_of_1_1 {
    std::uint16_t PID = ca_section_PID;
    bool counter_known = false;
    bool last_was_duplicate = false;
    std::uint8_t last_counter = 0;
    std::array<std::uint8_t, transport_packet_size> last_packet{};
    std::size_t held = 0;
    std::array<std::uint8_t, max_ca_section_size> section{};
};

} // namespace

// 1.1's scanner record, whose functions a 1.1 program has inline but for start_scan.
struct ca_section_scanner {
    packet_framer_of_1_1 framer;
    section_gatherer_of_1_1 gatherer;
    printed_sections printed;
};
static_assert(sizeof(ca_section_scanner) == 526944, "the layout 1.1 programs allocate");

void start_scan(ca_section_scanner& scanner);
void start_scan(ca_section_scanner& scanner)
{
    scanner.framer = packet_framer_of_1_1{};
    scanner.gatherer = section_gatherer_of_1_1{};
    scanner.printed.sizes.fill(0);
}

// 1.1's fault_reason wrote into 128 bytes, and its faults had no section_held or section_size:
// those bytes were padding, which a 1.1 program need not have set.
std::string_view fault_reason(const fault& fault, std::span<char, 128> text);
std::string_view fault_reason(const fault& fault, std::span<char, 128> text)
{
    const conditional_access::fault of_1_1{fault.kind, fault.offset, fault.PID, fault.value,
                                           fault.reference};
    std::array<char, fault_reason_capacity> words{};
    const std::string_view reason = fault_reason(of_1_1, words);
    const std::size_t length = std::min(reason.size(), text.size() - 1);
    std::copy_n(reason.begin(), length, text.begin());
    text[length] = '\0';
    return {text.data(), length};
}

} // namespace conditional_access
