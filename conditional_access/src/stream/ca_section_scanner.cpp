// The memory of printed sections, and a scanner made ready for a new input.
#include <conditional_access/ca_section_scanner.hpp>

#include <algorithm>

namespace conditional_access {

bool remember_if_new(printed_sections& printed, std::span<const std::uint8_t> section_bytes)
{
    // Byte 6 is section_number; bit 0 of byte 5 is current_next_indicator.
    const std::size_t slot = std::size_t{section_bytes[6]} << 1U | (section_bytes[5] & 0x01U);
    std::array<std::uint8_t, max_ca_section_size>& last = printed.sections[slot];
    const std::span<const std::uint8_t> last_bytes = std::span{last}.first(printed.sizes[slot]);
    if (std::equal(section_bytes.begin(), section_bytes.end(), last_bytes.begin(),
                   last_bytes.end())) {
        return false;
    }
    const std::size_t size = std::min(section_bytes.size(), last.size());
    std::copy_n(section_bytes.begin(), size, last.begin());
    printed.sizes[slot] = static_cast<std::uint16_t>(size);
    return true;
}

void start_scan(ca_section_scanner& scanner, packet_format format)
{
    scanner.framer = packet_framer{.format = format};
    scanner.gatherer = section_gatherer{};
    // Zero sizes say that nothing was printed; the 512 KiB of sections behind them need no reset.
    scanner.printed.sizes.fill(0);
}

} // namespace conditional_access
