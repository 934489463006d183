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
    std::fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    if (saved_stdout < 0 || dup2(fileno(capture.get()), STDOUT_FILENO) < 0) {
        throw std::runtime_error{"cannot redirect standard output"};
    }
    write();
    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    return text_of(capture.get());
}

TEST(DefaultOutput, EveryDecoderAndPrinterWritesToStandardOutput)
{
    namespace ca = conditional_access;
    const std::vector<std::uint8_t> bytes(embedded_section.begin(), embedded_section.end());
    const std::string header_lines = "table_id:0x1\n"
                                     "section_length:0x15\n"
                                     "section_number:0x0\n"
                                     "current_next_indicator:0x1\n"
                                     "version_number:0x5\n"
                                     "last_section_number:0x0\n" +
                                     section_separator();
    const std::string first_descriptor_lines = "descriptor_tag:0x9\n"
                                               "descriptor_length:0x4\n"
                                               "Ca_system_id:0x4a30\n"
                                               "CA_PID:0x600\n" +
                                               descriptor_separator();
    ca::CA_section section{};

    struct Call {
        const char* name;
        std::function<void()> write;
        std::string lines;
    };
    const std::vector<Call> calls{
        {"decode_ca_section, pointer", [&] { ca::decode_ca_section(section, bytes.data()); },
         embedded_section_dump()},
        {"decode_ca_section, span", [&] { ca::decode_ca_section(section, bytes); },
         embedded_section_dump()},
        {"print_ca_section",
         [] {
             ca::print_ca_section({0x01, 0x15, 0x05, 1, 0x00, 0x00});
         },
         header_lines},
        {"decode_ca_descriptor", [&] { ca::decode_ca_descriptor(&bytes[8]); },
         first_descriptor_lines},
        {"print_ca_descriptor",
         [] {
             ca::print_ca_descriptor({0x09, 0x04, 0x4A30, 0x0600});
         },
         first_descriptor_lines},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);

        EXPECT_EQ(stdout_text_of(call.write), call.lines);
    }
}

} // namespace
