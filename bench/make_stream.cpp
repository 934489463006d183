// Writes a synthetic transport stream of the given size to a file, for scan_vs_cat.sh.
// Usage: make_stream FILE MIB
#include "synthetic_stream.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    const std::span<char*> arguments{argv, static_cast<std::size_t>(argc)};
    if (arguments.size() != 3) {
        std::fputs("usage: make_stream FILE MIB\n", stderr);
        return 2;
    }
    const std::size_t packets = std::strtoull(arguments[2], nullptr, 10) * (1U << 20U) / 188;
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file{std::fopen(arguments[1], "wb"),
                                                            &std::fclose};
    if (!file) {
        std::perror(arguments[1]);
        return 1;
    }
    constexpr std::size_t packets_a_piece = 10000;
    for (std::size_t first = 0; first < packets; first += packets_a_piece) {
        const std::vector<std::uint8_t> piece =
            synthetic_stream(first, std::min(packets_a_piece, packets - first));
        if (std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size()) {
            std::perror(arguments[1]);
            return 1;
        }
    }
    // What is still buffered is written by the close, which can fail too.
    if (std::fclose(file.release()) != 0) {
        std::perror(arguments[1]);
        return 1;
    }
    return 0;
}
