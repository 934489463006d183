// A stream program run as a child process that the test watches while it runs: its standard
// input a pipe the test keeps open and writes to when it likes, its standard output and standard
// error one pipe the test reads as it comes, and signals sent to it.
#pragma once

#include "transport_stream.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// How a child ended: its exit status, or the signal that killed it (-1 for either when none).
struct Child_end {
    int exit_status = -1;
    int killed_by = -1;
    std::string output; // what it wrote that the test had not read before
};

class Live_child {
  public:
    // Starts `path` with `arguments`. Its output pipe is read only when the test asks, so the
    // child's writes block while the pipe is full.
    Live_child(const char* path, std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), path);
        std::vector<char*> argv;
        argv.reserve(arguments.size() + 1);
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::array<int, 2> in{-1, -1};
        std::array<int, 2> out{-1, -1};
        if (pipe2(in.data(), O_CLOEXEC) != 0 || pipe2(out.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error{"cannot make a pipe"};
        }
        signal(SIGPIPE, SIG_IGN);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        const int spawned = posix_spawn(&child_, path, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (spawned != 0) {
            throw std::runtime_error{std::string{"cannot start the program: "} +
                                     std::strerror(spawned)};
        }
    }
    Live_child(const Live_child&) = delete;
    Live_child& operator=(const Live_child&) = delete;
    Live_child(Live_child&&) = delete;
    Live_child& operator=(Live_child&&) = delete;
    ~Live_child()
    {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        close_input();
        close(output_);
    }

    void write_input(const Bytes& bytes) const
    {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t written = write(input_, &bytes[at], bytes.size() - at);
            if (written <= 0) {
                throw std::runtime_error{"cannot write to the child"};
            }
            at += static_cast<std::size_t>(written);
        }
    }

    void close_input()
    {
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
    }

    // Reads the child's output until what it wrote since the last call holds `text`, or 10 s
    // have passed; gives what it read, everything up to the end of `text`.
    std::string read_until(const std::string& text)
    {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds{10};
        std::size_t found = std::string::npos;
        while ((found = unread_.find(text)) == std::string::npos &&
               std::chrono::steady_clock::now() < give_up) {
            pollfd ready{output_, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) {
                continue;
            }
            std::array<char, 4096> chunk{};
            const ssize_t got = read(output_, chunk.data(), chunk.size());
            if (got <= 0) {
                break;
            }
            unread_.append(chunk.data(), static_cast<std::size_t>(got));
        }
        if (found == std::string::npos) {
            return std::exchange(unread_, {});
        }
        std::string read = unread_.substr(0, found + text.size());
        unread_.erase(0, found + text.size());
        return read;
    }

    void send(int signal_number) const
    {
        kill(child_, signal_number);
    }

    // Whether the child is still running.
    [[nodiscard]] bool running() const
    {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    // Waits for the child to end, reading the rest of its output.
    Child_end wait_for_end()
    {
        Child_end end;
        std::array<char, 4096> chunk{};
        for (ssize_t got = 0; (got = read(output_, chunk.data(), chunk.size())) > 0;) {
            unread_.append(chunk.data(), static_cast<std::size_t>(got));
        }
        int status = 0;
        while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
        end.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        end.killed_by = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
        end.output = std::exchange(unread_, {});
        return end;
    }

  private:
    pid_t child_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string unread_;
};
