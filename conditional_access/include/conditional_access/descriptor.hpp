// Any descriptor of a descriptor loop, walked by its descriptor_length; this is the reading of
// a descriptor area that the stream scan prints. (for_each_ca_descriptor in ca_section.hpp is the
// dump's reading instead: fixed 6-byte steps, whatever descriptor_length says.)
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace conditional_access {

struct descriptor {
    std::uint8_t descriptor_tag;
    std::uint8_t descriptor_length;
    std::span<const std::uint8_t> descriptor_bytes; // the descriptor_length bytes after the length
};

// The walk by descriptor_length (for_each_ca_descriptor takes fixed steps): visits each descriptor
// of `descriptor_area` in order. True when the last ends exactly at the area's end; false at the
// first that runs past it, or at a last byte with no room for a length, which is not visited.
template <std::invocable<const descriptor&> Visit>
constexpr bool for_each_descriptor(std::span<const std::uint8_t> descriptor_area, Visit&& visit)
{
    // Tag and length come first; then descriptor_length bytes, which must lie in the area too.
    for (std::span bytes_left = descriptor_area; !bytes_left.empty();) {
        if (bytes_left.size() < 2 || bytes_left.size() - 2 < bytes_left[1]) {
            return false;
        }
        const descriptor next{
            .descriptor_tag = bytes_left[0],
            .descriptor_length = bytes_left[1],
            .descriptor_bytes = bytes_left.subspan(2, bytes_left[1]),
        };
        visit(next);
        bytes_left = bytes_left.subspan(2 + std::size_t{next.descriptor_length});
    }
    return true;
}

// Prints `descriptor` as the scan does: a CA one as print_ca_descriptor, private_data_bytes before
// the separator when it has any; any other, its tag and length lines, then descriptor_bytes when
// it has any, then the separator. `out` is an open stream, not null.
void print_descriptor(const descriptor& descriptor, std::FILE* out = stdout);

} // namespace conditional_access
