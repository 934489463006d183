// What the fuzz targets share: the failure that libFuzzer reports, output kept in memory, and
// for the stream targets the reading of an input that chooses its packet format and its cut into
// blocks before the stream, in the layout that stream_fuzzer.cpp describes.
#pragma once

#include <conditional_access/crc_32.hpp>
#include <conditional_access/packet_format.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace fuzz_support {

namespace ca = conditional_access;

inline void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Output kept in memory, to compare one run's text with another's.
class Memory_stream {
  public:
    Memory_stream() : stream_{open_memstream(&text_, &size_)}
    {
        require(stream_ != nullptr);
    }
    Memory_stream(const Memory_stream&) = delete;
    Memory_stream& operator=(const Memory_stream&) = delete;
    Memory_stream(Memory_stream&&) = delete;
    Memory_stream& operator=(Memory_stream&&) = delete;
    ~Memory_stream()
    {
        std::fclose(stream_);
        std::free(text_); // NOLINT(cppcoreguidelines-no-malloc): open_memstream's buffer
    }

    [[nodiscard]] std::FILE* get() const
    {
        return stream_;
    }

    // A copy of everything written so far.
    [[nodiscard]] std::string text()
    {
        require(std::fflush(stream_) == 0);
        return {text_, size_};
    }

  private:
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

struct Cut_input {
    ca::packet_format format = ca::packet_format::automatic;
    std::vector<std::size_t> block_sizes; // empty: one block
    std::size_t first_block_extra = 0;
    std::vector<std::uint8_t> stream;
};

// Sets the CRC_32 field of each section that starts and ends in the payload of one packet that
// starts a unit of `format`, so that a mutation inside such a section reaches the checks after
// its CRC_32. A packet counts when its sync byte is in place and its payload_unit_start_indicator
// is 1; the sections follow its pointer_field, walked by their section_length up to stuffing.
inline void set_crc_32s(std::span<std::uint8_t> stream, ca::packet_format format)
{
    if (format == ca::packet_format::automatic) {
        format = ca::detect_packet_format(stream);
    }
    const std::size_t unit = ca::unit_size(format);
    for (std::size_t at = 0; unit <= stream.size() - at; at += unit) {
        const std::span<std::uint8_t> packet =
            stream.subspan(at + ca::sync_position(format), ca::transport_packet_size);
        const bool has_payload = (packet[3] & 0x10U) != 0; // adaptation_field_control '01', '11'
        if (packet[0] != ca::sync_byte || (packet[1] & 0x40U) == 0 || !has_payload) {
            continue;
        }
        // After the adaptation field, if any, comes the pointer_field.
        const std::size_t pointer_field_at = (packet[3] & 0x20U) != 0 ? 5U + packet[4] : 4U;
        if (pointer_field_at >= packet.size()) {
            continue;
        }
        std::size_t section = pointer_field_at + 1 + packet[pointer_field_at];
        while (section + 3 <= packet.size() && packet[section] != 0xFF) {
            const std::size_t size =
                3 + ((std::size_t{packet[section + 1]} & 0x0FU) << 8U | packet[section + 2]);
            if (size < 8 || size > packet.size() - section) {
                break;
            }
            const std::uint32_t crc = ca::crc_32(packet.subspan(section, size - 4));
            const std::span<std::uint8_t> field = packet.subspan(section + size - 4, 4);
            field[0] = static_cast<std::uint8_t>(crc >> 24U);
            field[1] = static_cast<std::uint8_t>(crc >> 16U & 0xFFU);
            field[2] = static_cast<std::uint8_t>(crc >> 8U & 0xFFU);
            field[3] = static_cast<std::uint8_t>(crc & 0xFFU);
            section += size;
        }
    }
}

// The format, the cut and the stream of `input`.
inline Cut_input read_cut_input(std::span<const std::uint8_t> input)
{
    Cut_input cut;
    if (input.empty()) {
        return cut;
    }
    const std::uint8_t header = input[0];
    constexpr std::array<ca::packet_format, 4> formats{
        ca::packet_format::automatic, ca::packet_format::size_188, ca::packet_format::size_192,
        ca::packet_format::size_204};
    cut.format = formats[header >> 4U & 0x03U];
    const std::size_t count = std::min<std::size_t>(header & 0x07U, input.size() - 1);
    for (const std::uint8_t byte : input.subspan(1, count)) {
        cut.block_sizes.push_back(1 + 4 * std::size_t{byte});
    }
    if ((header & 0x40U) != 0) {
        cut.first_block_extra = ca::detection_window_size;
    }
    const std::span<const std::uint8_t> stream = input.subspan(1 + count);
    cut.stream.assign(stream.begin(), stream.end());
    if ((header & 0x08U) != 0) {
        set_crc_32s(cut.stream, cut.format);
    }
    if ((header & 0x80U) != 0 && !stream.empty()) {
        while (cut.stream.size() <= ca::detection_window_size) {
            cut.stream.insert(cut.stream.end(), cut.stream.begin(),
                              cut.stream.begin() + static_cast<std::ptrdiff_t>(stream.size()));
        }
    }
    return cut;
}

// Calls `on_block` with `stream` in blocks of the sizes given, in turn, the first block longer by
// `first_block_extra`; one block when there are no sizes. Each block is a heap copy of exactly
// its size, so that the address sanitizer sees any read past it.
template <typename On_block>
void for_each_block(std::span<const std::uint8_t> stream, std::span<const std::size_t> block_sizes,
                    std::size_t first_block_extra, On_block&& on_block)
{
    for (std::size_t at = 0, turn = 0; at < stream.size(); ++turn) {
        std::size_t size = stream.size() - at;
        if (!block_sizes.empty()) {
            const std::size_t chosen =
                block_sizes[turn % block_sizes.size()] + (turn == 0 ? first_block_extra : 0);
            size = std::min(chosen, size);
        }
        const std::vector<std::uint8_t> block(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                              stream.begin() +
                                                  static_cast<std::ptrdiff_t>(at + size));
        on_block(std::span<const std::uint8_t>{block});
        at += size;
    }
}

} // namespace fuzz_support
