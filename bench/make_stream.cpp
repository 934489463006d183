// Writes a synthetic transport stream of MIB MiB (whole units) to a file, for scan_vs_cat.sh: the
// scan kind (the CA table every 1000 packets), the map kind (a capture of 10 programs) or the
// channel kind (its first program alone), in units of 188 bytes, or 192 or 204.
// Usage: make_stream FILE MIB [--packet-size=188|192|204] [--kind=scan|map|channel]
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
    std::size_t unit_size = 188;
    synthetic::stream_kind kind = synthetic::stream_kind::scan;
    bool usable = arguments.size() >= 3;
    for (std::size_t at = 3; usable && at < arguments.size(); ++at) {
        const std::string_view option = arguments[at];
        if (option == "--packet-size=188" || option == "--packet-size=192" ||
            option == "--packet-size=204") {
            unit_size = std::strtoull(arguments[at] + 14, nullptr, 10);
        } else if (option == "--kind=scan") {
            kind = synthetic::stream_kind::scan;
        } else if (option == "--kind=map") {
            kind = synthetic::stream_kind::map;
        } else if (option == "--kind=channel") {
            kind = synthetic::stream_kind::channel;
        } else {
            usable = false;
        }
    }
    if (!usable) {
        std::fputs(
            "usage: make_stream FILE MIB [--packet-size=188|192|204] [--kind=scan|map|channel]\n",
            stderr);
        return 2;
    }
    synthetic::stream_maker maker = synthetic::make_maker(kind, unit_size);
    const std::size_t units =
        std::strtoull(arguments[2], nullptr, 10) * (1U << 20U) / maker.unit_size;
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file{std::fopen(arguments[1], "wb"),
                                                            &std::fclose};
    if (!file) {
        std::perror(arguments[1]);
        return 1;
    }
    constexpr std::size_t units_a_piece = 10000;
    for (std::size_t first = 0; first < units; first += units_a_piece) {
        const std::vector<std::uint8_t> piece =
            synthetic::next_units(maker, std::min(units_a_piece, units - first));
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
