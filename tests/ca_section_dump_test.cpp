// The built program, run as a child process: its exact output, its silence on standard error,
// and its exit status, whatever the arguments and wherever standard output leads.
#include "ca_section_dump_path.hpp"
#include "embedded_section.hpp"
#include "stream_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

enum class Stdout { captured, dev_full, closed, hung_up_terminal };

// The terminal side of a pseudo-terminal whose other end has already hung up: every write to it
// fails with EIO, line by line, since stdout on a terminal is line buffered.
class Hung_up_terminal {
  public:
    Hung_up_terminal()
    {
        const int controller = posix_openpt(O_RDWR | O_NOCTTY);
        if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0) {
            throw std::runtime_error{std::string{"cannot open a pseudo-terminal: "} +
                                     std::strerror(errno)};
        }
        terminal_ = open(ptsname(controller), O_WRONLY | O_NOCTTY);
        close(controller);
        if (terminal_ < 0) {
            throw std::runtime_error{std::string{"cannot open the terminal side: "} +
                                     std::strerror(errno)};
        }
    }
    Hung_up_terminal(const Hung_up_terminal&) = delete;
    Hung_up_terminal& operator=(const Hung_up_terminal&) = delete;
    Hung_up_terminal(Hung_up_terminal&&) = delete;
    Hung_up_terminal& operator=(Hung_up_terminal&&) = delete;
    ~Hung_up_terminal()
    {
        close(terminal_);
    }

    [[nodiscard]] int descriptor() const
    {
        return terminal_;
    }

  private:
    int terminal_ = -1;
};

struct Program_run {
    int exit_status;
    std::string out;
    std::string err;
};

Program_run run_ca_section_dump(std::vector<std::string> arguments, Stdout stdout_goes_to)
{
    arguments.insert(arguments.begin(), ca_section_dump_path);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    const Temporary_stream out = make_temporary_stream();
    const Temporary_stream err = make_temporary_stream();
    std::optional<Hung_up_terminal> terminal;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    switch (stdout_goes_to) {
    case Stdout::captured:
        posix_spawn_file_actions_adddup2(&actions, fileno(out.get()), STDOUT_FILENO);
        break;
    case Stdout::dev_full:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
        break;
    case Stdout::closed:
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        break;
    case Stdout::hung_up_terminal:
        posix_spawn_file_actions_adddup2(&actions, terminal.emplace().descriptor(), STDOUT_FILENO);
        break;
    }
    posix_spawn_file_actions_adddup2(&actions, fileno(err.get()), STDERR_FILENO);

    pid_t child = 0;
    const int spawn_error =
        posix_spawn(&child, ca_section_dump_path, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawn_error != 0) {
        throw std::runtime_error{std::string{"cannot start the program: "} +
                                 std::strerror(spawn_error)};
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text_of(out.get()), text_of(err.get())};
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
