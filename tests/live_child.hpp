// A stream program run as a child process that the test watches while it runs: its standard
// input a pipe the test keeps open and writes to when it likes, its standard output and standard
// error one pipe the test reads as it comes, and signals sent to it. Every wait has a bound: a
// child that does not say what the test waits for, or does not end, fails the test with what it
// said so far, and is killed, so that a fault of the program never hangs the tests.
#pragma once

#include "child_process.hpp"
#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// How a child ended: its exit status, or the signal that killed it (-1 for either when none).
// How long a test waits for a child to say something or to end: far beyond what the slowest
// machine (a loaded one, under the sanitizers) takes, while a hang still ends well within the
// test's time.
inline constexpr std::chrono::seconds child_patience{20};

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
        const std::vector<char*> argv = argv_of(path, arguments);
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
        // The signals the tests send are the program's to handle, even where the test itself was
        // started with them ignored (a job that a script put in the background): an ignored
        // disposition would be inherited, and the program keeps it, as it should.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        const int spawned = posix_spawn(&child_, path, &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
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

    // Reads the child's output until what it wrote since the last call holds `text`; gives what
    // it read, everything up to the end of `text`. A child that ends, or has not written `text`
    // within `patience`, fails the test and gives all it wrote since the last call.
    std::string read_until(const std::string& text,
                           std::chrono::milliseconds patience = child_patience)
    {
        const auto give_up = std::chrono::steady_clock::now() + patience;
        std::size_t found = std::string::npos;
        while ((found = unread_.find(text)) == std::string::npos && read_some(give_up)) {
        }
        if (found == std::string::npos) {
            ADD_FAILURE() << "the child did not write \"" << text << "\"; it wrote:\n" << unread_;
            return std::exchange(unread_, {});
        }
        std::string read = unread_.substr(0, found + text.size());
        unread_.erase(0, found + text.size());
        return read;
    }

    // Waits, without reading it, until the child has written something the test has not read
    // yet; fails the test when nothing comes within `patience`.
    void wait_for_output(std::chrono::milliseconds patience = child_patience) const
    {
        pollfd ready{output_, POLLIN, 0};
        if (unread_.empty() &&
            poll_within(ready, std::chrono::steady_clock::now() + patience) <= 0) {
            ADD_FAILURE() << "the child wrote nothing";
        }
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

    [[nodiscard]] pid_t pid() const
    {
        return child_;
    }

    // Waits for the child to end, reading the rest of its output. A child that has not ended
    // within `patience` fails the test and is killed.
    Child_end wait_for_end(std::chrono::milliseconds patience = child_patience)
    {
        const auto give_up = std::chrono::steady_clock::now() + patience;
        while (read_some(give_up)) {
        }
        Child_end end;
        int status = 0;
        const auto ended = [&] {
            pid_t got = 0;
            while ((got = waitpid(child_, &status, WNOHANG)) < 0 && errno == EINTR) {
            }
            return got == child_;
        };
        // The output may end (closed by the child) a little before the child does.
        while (!ended()) {
            if (std::chrono::steady_clock::now() >= give_up) {
                ADD_FAILURE() << "the child did not end; it wrote:\n" << unread_;
                kill(child_, SIGKILL);
                while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{5});
        }
        child_ = -1;
        end.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        end.killed_by = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
        end.output = std::exchange(unread_, {});
        return end;
    }

  private:
    // Polls `ready` until it is ready or `give_up` has come: poll(2)'s count.
    static int poll_within(pollfd& ready, std::chrono::steady_clock::time_point give_up)
    {
        while (true) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                give_up - std::chrono::steady_clock::now());
            const int got =
                poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            if (got >= 0 || errno != EINTR) {
                return got;
            }
        }
    }

    // Reads what the child wrote, waiting for it until `give_up`: whether anything came (false
    // once the output has ended or the time is up).
    bool read_some(std::chrono::steady_clock::time_point give_up)
    {
        pollfd ready{output_, POLLIN, 0};
        if (poll_within(ready, give_up) <= 0) {
            return false;
        }
        std::array<char, 4096> chunk{};
        ssize_t got = 0;
        while ((got = read(output_, chunk.data(), chunk.size())) < 0 && errno == EINTR) {
        }
        if (got <= 0) {
            return false;
        }
        unread_.append(chunk.data(), static_cast<std::size_t>(got));
        return true;
    }

    pid_t child_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string unread_;
};
