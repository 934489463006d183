// What the fuzz targets share: the failure that libFuzzer reports, output kept in memory, and
// for the stream targets the reading of an input that chooses its packet format and its cut into
// blocks before the stream, in the layout that stream_fuzzer.cpp describes.
#pragma once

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
    const std::size_t count = std::min<std::size_t>(header & 0x0FU, input.size() - 1);
    for (const std::uint8_t byte : input.subspan(1, count)) {
        cut.block_sizes.push_back(1 + 4 * std::size_t{byte});
    }
    if ((header & 0x40U) != 0) {
        cut.first_block_extra = ca::detection_window_size;
    }
    const std::span<const std::uint8_t> stream = input.subspan(1 + count);
    cut.stream.assign(stream.begin(), stream.end());
    if ((header & 0x80U) != 0 && !stream.empty()) {
        while (cut.stream.size() <= ca::detection_window_size) {
            cut.stream.insert(cut.stream.end(), stream.begin(), stream.end());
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
