// Printing descriptors walked by descriptor_length, one by one and as the descriptor area of a
// whole section. Apart from the dump's code, so that the dump links none of it. Each
// descriptor is printed with one fprintf.
#include <conditional_access/ca_descriptor.hpp>
#include <conditional_access/ca_section.hpp>
#include <conditional_access/descriptor.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string_view>

namespace conditional_access {

namespace {

// "label:0x", two lowercase hexadecimal digits a byte and a newline, as a C string; empty for
// no bytes. descriptor_length allows at most 255 bytes.
class Hex_line {
  public:
    Hex_line(std::string_view label, std::span<const std::uint8_t> bytes)
    {
        if (bytes.empty()) {
            return;
        }
        constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                              '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
        std::size_t length = 0;
        for (const char letter : label.substr(0, label_capacity)) {
            text_[length++] = letter;
        }
        text_[length++] = ':';
        text_[length++] = '0';
        text_[length++] = 'x';
        for (const std::uint8_t byte : bytes.first(std::min<std::size_t>(bytes.size(), 255))) {
            text_[length++] = digits[byte >> 4U];
            text_[length++] = digits[byte & 0x0FU];
        }
        text_[length++] = '\n';
    }

    [[nodiscard]] const char* c_str() const
    {
        return text_.data();
    }

  private:
    static constexpr std::size_t label_capacity = 32;
    std::array<char, label_capacity + 3 + 2 * std::size_t{255} + 2> text_{};
};

// The CA descriptor's four field lines, then `private_data_line` (a whole line, or empty), then
// the 42-sign separator.
void print_ca_lines(const CA_descriptor& descriptor, const char* private_data_line, std::FILE* out)
{
    std::fprintf(out,
                 "descriptor_tag:0x%x\n"
                 "descriptor_length:0x%x\n"
                 "Ca_system_id:0x%x\n"
                 "CA_PID:0x%x\n"
                 "%s"
                 "==========================================\n",
                 unsigned{descriptor.descriptor_tag}, unsigned{descriptor.descriptor_length},
                 unsigned{descriptor.Ca_system_id}, unsigned{descriptor.CA_PID}, private_data_line);
}

} // namespace

void print_descriptor(const descriptor& descriptor, std::FILE* out)
{
    if (const std::optional<CA_descriptor> ca = read_ca_descriptor(descriptor)) {
        print_ca_lines(
            *ca, Hex_line{"private_data_bytes", descriptor.descriptor_bytes.subspan(4)}.c_str(),
            out);
        return;
    }
    std::fprintf(out,
                 "descriptor_tag:0x%x\n"
                 "descriptor_length:0x%x\n"
                 "%s"
                 "==========================================\n",
                 unsigned{descriptor.descriptor_tag}, unsigned{descriptor.descriptor_length},
                 Hex_line{"descriptor_bytes", descriptor.descriptor_bytes}.c_str());
}

bool print_section_by_descriptor_length(std::span<const std::uint8_t> section_bytes, std::FILE* out)
{
    const std::optional<CA_section> section = read_ca_section(section_bytes);
    if (!section) {
        return false;
    }
    print_ca_section(*section, out);
    // A descriptor that runs past the area ends the printing; reporting it is the caller's.
    for_each_descriptor(descriptor_area(section_bytes),
                        [out](const descriptor& descriptor) { print_descriptor(descriptor, out); });
    return true;
}

} // namespace conditional_access
