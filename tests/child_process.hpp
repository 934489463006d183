// Running a built program as a child process: its arguments, where its standard input comes
// from and its standard output goes, and what it printed and returned.
#pragma once

#include "stream_text.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Where the child's standard output goes: a file the test reads; /dev/full; nowhere (closed); a
// terminal whose other end hung up; the same file as its standard error, as `2>&1` does; a pipe
// whose reader is gone, with SIGPIPE ignored.
enum class Stdout { captured, dev_full, closed, hung_up_terminal, with_stderr, broken_pipe };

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

// Standard input: the test's own (none given), or these bytes through a pipe, written in pieces
// of 1 to `largest_piece` bytes, sizes drawn from `seed`.
struct Piped_input {
    std::vector<std::uint8_t> bytes;
    std::size_t largest_piece = 64;
    std::uint32_t seed = 1;
};

struct Program_run {
    int exit_status;
    std::string out;
    std::string err;
    std::size_t input_taken; // of the piped input's bytes, those the child read or left in the pipe
};

// The argument vector of `path` with `arguments`, for posix_spawn: pointers into `arguments`,
// which must outlive it, after `path` is put first, and a null pointer last.
inline std::vector<char*> argv_of(const char* path, std::vector<std::string>& arguments)
{
    arguments.insert(arguments.begin(), path);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return argv;
}

inline Program_run run_program(const char* path, std::vector<std::string> arguments,
                               Stdout stdout_goes_to = Stdout::captured,
                               const std::optional<Piped_input>& input = std::nullopt)
{
    const std::vector<char*> argv = argv_of(path, arguments);
    const Temporary_stream out = make_temporary_stream();
    const Temporary_stream err = make_temporary_stream();
    std::optional<Hung_up_terminal> terminal;
    int orphaned_pipe_end = -1;
    // A child that stops reading early, or writes to a pipe nobody reads, must not be killed (nor
    // kill the test) with SIGPIPE; the child inherits the disposition.
    signal(SIGPIPE, SIG_IGN);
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
    case Stdout::with_stderr:
        posix_spawn_file_actions_adddup2(&actions, fileno(err.get()), STDOUT_FILENO);
        break;
    case Stdout::broken_pipe: {
        std::array<int, 2> ends{-1, -1};
        if (pipe(ends.data()) != 0) {
            throw std::runtime_error{"cannot make a pipe"};
        }
        close(ends[0]);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        orphaned_pipe_end = ends[1];
        break;
    }
    }
    posix_spawn_file_actions_adddup2(&actions, fileno(err.get()), STDERR_FILENO);
    std::array<int, 2> pipe_ends{-1, -1};
    if (input) {
        if (pipe(pipe_ends.data()) != 0) {
            throw std::runtime_error{"cannot make a pipe"};
        }
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    }

    pid_t child = 0;
    const int spawn_error = posix_spawn(&child, path, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (input) {
        close(pipe_ends[0]);
    }
    if (orphaned_pipe_end >= 0) {
        close(orphaned_pipe_end);
    }
    if (spawn_error != 0) {
        throw std::runtime_error{std::string{"cannot start the program: "} +
                                 std::strerror(spawn_error)};
    }
    std::size_t taken = 0;
    if (input) {
        std::mt19937 pieces{input->seed};
        std::uniform_int_distribution<std::size_t> piece_size{1, input->largest_piece};
        while (taken < input->bytes.size()) {
            const std::size_t size = std::min(piece_size(pieces), input->bytes.size() - taken);
            const ssize_t written = write(pipe_ends[1], &input->bytes[taken], size);
            if (written <= 0) {
                break;
            }
            taken += static_cast<std::size_t>(written);
        }
        close(pipe_ends[1]);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text_of(out.get()), text_of(err.get()),
            taken};
}
