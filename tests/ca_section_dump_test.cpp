// The built program, run as a child process: its exact output, its silence on standard error,
// and its exit status, whatever the arguments and wherever standard output leads.
#include "ca_section_dump_path.hpp"
#include "child_process.hpp"
#include "embedded_section.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

Program_run run_ca_section_dump(const std::vector<std::string>& arguments, Stdout stdout_goes_to)
{
    return run_program(ca_section_dump_path, arguments, stdout_goes_to);
}

TEST(Program, PrintsTheDumpWhateverTheArguments)
{
    const std::vector<std::vector<std::string>> argument_lists{
        {},
        {"--help"},
        {"-h", "--version", "-", ""},
        std::vector<std::string>(1000, "argument"),
        {"\xFF\xFE\x80", "caf\xE9"}, // not UTF-8
    };
    for (const auto& arguments : argument_lists) {
        SCOPED_TRACE(testing::Message() << arguments.size() << " arguments");
        const Program_run run = run_ca_section_dump(arguments, Stdout::captured);

        EXPECT_EQ(run.out, embedded_section_dump());
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_status, 0);
    }
}

TEST(Program, ReportsAStdoutThatCannotBeWritten)
{
    struct Failure_case {
        Stdout stdout_goes_to;
        int error;
    };
    for (const Failure_case& c : std::to_array<Failure_case>({
             {Stdout::dev_full, ENOSPC},
             {Stdout::closed, EBADF},
             {Stdout::hung_up_terminal, EIO},
         })) {
        SCOPED_TRACE(std::strerror(c.error));
        const Program_run run = run_ca_section_dump({}, c.stdout_goes_to);

        EXPECT_EQ(run.err,
                  std::string{"ca_section_dump: write error: "} + std::strerror(c.error) + "\n");
        EXPECT_EQ(run.exit_status, 1);
    }
}

} // namespace
