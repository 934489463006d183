// Given no stream, every decoder and printer writes to standard output.
#include <conditional_access/ca_descriptor.hpp>
#include <conditional_access/ca_section.hpp>

#include "embedded_section.hpp"
#include "stream_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What `write` prints to standard output, which leads to a temporary file meanwhile.
std::string stdout_text_of(const std::function<void()>& write)
{
    const Temporary_stream capture = make_temporary_stream();
    // Text already buffered must go to the real standard output before the descriptor changes, or
    // it would land in the capture.
    std::fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    if (saved_stdout < 0 || dup2(fileno(capture.get()), STDOUT_FILENO) < 0) {
        throw std::runtime_error{"cannot redirect standard output"};
    }
    write();
    // Flushed before the descriptor is put back; otherwise text still in the buffer would go to
    // the real standard output and be missing from the result.
    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    return text_of(capture.get());
}

TEST(DefaultOutput, EveryDecoderAndPrinterWritesToStandardOutput)
{
    namespace ca = conditional_access;
    const std::vector<std::uint8_t> bytes(embedded_section.begin(), embedded_section.end());
    ca::CA_section section{};

    struct Call {
        const char* name;
        std::function<void()> write;
        std::string lines;
    };
    // The two decode_ca_section calls share `section`, each filling it again. The first descriptor
    // starts at byte 8, right after the section's header; the printers get the same values as
    // literals, so their dumps must match the decoders' text.
    const std::vector<Call> calls{
        {"decode_ca_section, pointer", [&] { ca::decode_ca_section(section, bytes.data()); },
         embedded_section_dump()},
        {"decode_ca_section, span", [&] { ca::decode_ca_section(section, bytes); },
         embedded_section_dump()},
        {"print_ca_section",
         [] {
             ca::print_ca_section({0x01, 0x15, 0x05, 1, 0x00, 0x00});
         },
         embedded_header_dump()},
        {"decode_ca_descriptor", [&] { ca::decode_ca_descriptor(&bytes[8]); },
         embedded_first_descriptor_dump()},
        {"print_ca_descriptor",
         [] {
             ca::print_ca_descriptor({0x09, 0x04, 0x4A30, 0x0600});
         },
         embedded_first_descriptor_dump()},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);

        // Standard output is restored before the comparison runs, so a failure message is not
        // swallowed by the capture.
        EXPECT_EQ(stdout_text_of(call.write), call.lines);
    }
}

} // namespace
