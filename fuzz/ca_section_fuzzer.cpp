// libFuzzer entry: arbitrary bytes, as they come, handed to the bounded section decoder in a
// heap buffer of exactly their size, so the address sanitizer reports any read past them. On
// every input it also checks that the decode succeeds exactly when the bytes hold a whole
// section, that it then prints what the pointer form prints, and that section_length and the
// number of descriptor steps agree with what is worked out here independently.
#include "fuzz_support.hpp"

#include <conditional_access/ca_section.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

namespace {

using fuzz_support::Memory_stream;
using fuzz_support::require;

// What the bytes hold, worked out without the library: section_length is the low 12 bits of
// bytes 1 and 2 and counts the bytes after byte 2; the 8-byte header is read whole whatever it
// claims; the descriptor area is what section_length leaves after header bytes 3 to 7 and
// CRC_32, walked in whole 6-byte steps.
struct Expected {
    bool holds_section = false;
    std::size_t section_length = 0;
    std::size_t descriptor_steps = 0;
};

Expected expected_of(std::span<const std::uint8_t> input)
{
    if (input.size() < 8) {
        return {};
    }
    const std::size_t section_length = (input[1] & 0x0FU) << 8U | input[2];
    return {
        .holds_section = input.size() >= std::max<std::size_t>(8, 3 + section_length),
        .section_length = section_length,
        .descriptor_steps = section_length > 9 ? (section_length - 9) / 6 : 0,
    };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace ca = conditional_access;
    const std::span input{data, size};
    const std::vector<std::uint8_t> bytes(input.begin(), input.end());
    const Expected expected = expected_of(input);

    const std::optional<ca::CA_section> read = ca::read_ca_section(bytes);
    require(read.has_value() == expected.holds_section);

    const ca::CA_section untouched{0xAA, 0xAAA, 0x0A, 0, 0xAA, 0xAA};
    ca::CA_section bounded = untouched;
    Memory_stream bounded_output;
    const bool decoded = ca::decode_ca_section(bounded, bytes, bounded_output.get());
    require(decoded == read.has_value());
    if (!decoded) {
        require(bounded == untouched && bounded_output.text().empty());
        return 0;
    }
    require(bounded == *read && bounded.section_length == expected.section_length);

    ca::CA_section pointer_form{};
    Memory_stream pointer_form_output;
    ca::decode_ca_section(pointer_form, bytes.data(), pointer_form_output.get());
    require(pointer_form == bounded && pointer_form_output.text() == bounded_output.text());

    std::size_t steps = 0;
    require(ca::for_each_ca_descriptor(bytes, [&steps](const ca::CA_descriptor&) { ++steps; }));
    require(steps == expected.descriptor_steps);
    return 0;
}
