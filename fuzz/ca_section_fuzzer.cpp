// libFuzzer entry: decodes arbitrary bytes as a conditional access section. The bytes the
// decoder may read are copied into a heap buffer of exactly that size, so the address
// sanitizer reports any read past the section.
#include "ca_section.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

std::FILE* discarded_output()
{
    static std::FILE* const dev_null = std::fopen("/dev/null", "w");
    if (dev_null == nullptr) {
        std::abort();
    }
    return dev_null;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span input{data, size};
    if (input.size() < ca_section_header_size) {
        return 0;
    }
    // Worked out here independently of the decoder: the 12-bit section_length counts the
    // bytes after byte 2, and the decoder may read max(8, 3 + section_length) bytes.
    const std::size_t section_length = (input[1] & 0x0FU) << 8U | input[2];
    const std::size_t readable = std::max(ca_section_header_size, 3 + section_length);
    if (input.size() < readable) {
        return 0;
    }
    const std::span readable_bytes = input.first(readable);
    const std::vector<std::uint8_t> section(readable_bytes.begin(), readable_bytes.end());

    CA_section record{};
    decode_ca_section(record, section.data(), discarded_output());
    if (record.section_length != section_length) {
        std::abort();
    }
    return 0;
}
