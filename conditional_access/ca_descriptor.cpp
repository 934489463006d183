// Printing a CA descriptor step, and a descriptor of a loop walked by descriptor_length. Each
// record is printed with one fprintf.
#include <conditional_access/ca_descriptor.hpp>
#include <conditional_access/descriptor.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

namespace conditional_access {

namespace {

// "label:0x", two lowercase hexadecimal digits a byte and a newline, as a C string; empty for
// no bytes. descriptor_length allows at most 255 bytes.
class Hex_line {
  public:
    Hex_line(const char* label, std::span<const std::uint8_t> bytes)
    {
        if (bytes.empty()) {
            return;
        }
        constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                              '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
        std::size_t length = 0;
        for (const char* at = label; *at != '\0' && length < label_capacity; ++at) {
            text_[length++] = *at;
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
    std::array<char, label_capacity + 3 + 2 * 255 + 2> text_{};
};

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

void print_ca_descriptor(const CA_descriptor& descriptor, std::FILE* out)
{
    print_ca_lines(descriptor, "", out);
}

void decode_ca_descriptor(const std::uint8_t* descriptor_bytes, std::FILE* out)
{
    print_ca_descriptor(read_ca_descriptor(std::span<const std::uint8_t, ca_descriptor_size>{
                            descriptor_bytes, ca_descriptor_size}),
                        out);
}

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

} // namespace conditional_access
