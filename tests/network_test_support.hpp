// Real datagrams through real sockets for the tests of network inputs: addresses from their text,
// a sender bound where a test says, a program started on a port no other test takes, and a
// network namespace of a child process's own, so that multicast never reaches the machine's
// interfaces.
#pragma once

#include "live_child.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace network_test {

using Bytes = std::vector<std::uint8_t>;

// "127.0.0.1" or "::1" (no brackets) with `port`.
inline sockaddr_storage address_of(const std::string& text, std::uint16_t port)
{
    sockaddr_storage address{};
    sockaddr_in ipv4{};
    sockaddr_in6 ipv6{};
    if (inet_pton(AF_INET, text.c_str(), &ipv4.sin_addr) == 1) {
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(port);
        std::memcpy(&address, &ipv4, sizeof ipv4);
    } else if (inet_pton(AF_INET6, text.c_str(), &ipv6.sin6_addr) == 1) {
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(port);
        std::memcpy(&address, &ipv6, sizeof ipv6);
    } else {
        throw std::runtime_error{"not an address: " + text};
    }
    return address;
}

inline socklen_t size_of(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET6 ? socklen_t{sizeof(sockaddr_in6)}
                                         : socklen_t{sizeof(sockaddr_in)};
}

// The port a socket is bound to.
inline std::uint16_t port_of(int socket)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's way
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error{std::string{"getsockname: "} + std::strerror(errno)};
    }
    sockaddr_in6 ipv6{};
    sockaddr_in ipv4{};
    if (address.ss_family == AF_INET6) {
        std::memcpy(&ipv6, &address, sizeof ipv6);
        return ntohs(ipv6.sin6_port);
    }
    std::memcpy(&ipv4, &address, sizeof ipv4);
    return ntohs(ipv4.sin_port);
}

// A port of 127.0.0.1 that a socket of the test holds while it lives: `type` SOCK_DGRAM, bound,
// or SOCK_STREAM, bound and listening.
class Taken_port {
  public:
    explicit Taken_port(int type = SOCK_DGRAM) : socket_{::socket(AF_INET, type | SOCK_CLOEXEC, 0)}
    {
        const sockaddr_storage address = address_of("127.0.0.1", 0);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's way
        const auto* bound_to = reinterpret_cast<const sockaddr*>(&address);
        if (socket_ < 0 || bind(socket_, bound_to, size_of(address)) != 0 ||
            (type == SOCK_STREAM && listen(socket_, 1) != 0)) {
            throw std::runtime_error{std::string{"cannot take a port: "} + std::strerror(errno)};
        }
        port_ = port_of(socket_);
    }
    Taken_port(const Taken_port&) = delete;
    Taken_port& operator=(const Taken_port&) = delete;
    Taken_port(Taken_port&&) = delete;
    Taken_port& operator=(Taken_port&&) = delete;
    ~Taken_port()
    {
        if (socket_ >= 0) {
            close(socket_);
        }
    }
    [[nodiscard]] std::uint16_t port() const
    {
        return port_;
    }

  private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

// A port of 127.0.0.1 of `type` that nothing holds now (another process may take it at once).
inline std::uint16_t free_port(int type = SOCK_DGRAM)
{
    return Taken_port{type}.port();
}

// Whether the process `pid` holds a UDP socket bound to `port`, IPv4 or IPv6, in the network
// namespace of the caller: the kernel's table of sockets gives the inodes of those bound to the
// port, the process's descriptors name the inodes of its sockets. Unlike a bind that probes the
// port, this never takes the port from the program.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a process and a port, named at each call
inline bool holds_udp_port(pid_t pid, std::uint16_t port)
{
    std::array<char, 8> port_field{};
    std::snprintf(port_field.data(), port_field.size(), ":%04X", static_cast<unsigned>(port));
    std::vector<std::string> sockets;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream lines{table};
        std::string line;
        std::getline(lines, line); // the heading
        while (std::getline(lines, line)) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout
            // inode ...
            std::istringstream fields{line};
            std::array<std::string, 10> field;
            for (std::string& each : field) {
                fields >> each;
            }
            if (field[1].ends_with(port_field.data())) {
                sockets.push_back("socket:[" + field[9] + "]");
            }
        }
    }
    std::error_code error;
    for (const auto& descriptor :
         std::filesystem::directory_iterator{"/proc/" + std::to_string(pid) + "/fd", error}) {
        const std::string target = std::filesystem::read_symlink(descriptor.path(), error);
        if (std::find(sockets.begin(), sockets.end(), target) != sockets.end()) {
            return true;
        }
    }
    return false;
}

// Waits until `child` holds a UDP socket bound to `port`: whether it does, false once the child
// has ended (it could not bind) or after child_patience.
inline bool wait_until_bound(const Live_child& child, std::uint16_t port)
{
    const auto give_up = std::chrono::steady_clock::now() + child_patience;
    while (!holds_udp_port(child.pid(), port)) {
        if (!child.running() || std::chrono::steady_clock::now() >= give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
    return true;
}

// A program listening on a port of its own.
struct Listening {
    std::unique_ptr<Live_child> child;
    std::uint16_t port = 0;
    std::string operand; // `operand` with PORT replaced by the port
};

// Starts `path` with `arguments` and the network input `operand` last, "PORT" in it replaced by
// a free port, and waits until the program has bound it. The port is free when chosen, but
// another process (a test run beside this one, or any sender's ephemeral port) may bind it before
// the program does: the program then says "Address already in use" and ends, and it is started
// again on another port. So datagrams are sent only once the program holds its port, and never
// reach another test's program.
inline Listening start_listening(const char* path, const std::vector<std::string>& arguments,
                                 const std::string& operand)
{
    std::string said;
    for (int attempt = 0; attempt < 20; ++attempt) {
        Listening listening;
        listening.port = free_port();
        listening.operand = operand;
        listening.operand.replace(operand.find("PORT"), 4, std::to_string(listening.port));
        std::vector<std::string> all = arguments;
        all.push_back(listening.operand);
        listening.child = std::make_unique<Live_child>(path, all);
        if (wait_until_bound(*listening.child, listening.port)) {
            return listening;
        }
        const Child_end end = listening.child->wait_for_end();
        said = end.output;
        if (said.find("Address already in use") == std::string::npos) {
            break;
        }
    }
    throw std::runtime_error{"the program did not bind its port: " + said};
}
// Sends datagrams from the address `from` (any port), out of the interface `interface` when
// it is given (IPv6 multicast), without a copy looped back to the sender's own host.
class Sender {
  public:
    explicit Sender(const std::string& from, const std::string& interface = {})
    {
        const sockaddr_storage address = address_of(from, 0);
        socket_ = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's way
        const auto* bound_to = reinterpret_cast<const sockaddr*>(&address);
        if (socket_ < 0 || bind(socket_, bound_to, size_of(address)) != 0) {
            throw std::runtime_error{"cannot send from " + from + ": " + std::strerror(errno)};
        }
        if (!interface.empty()) {
            const unsigned index = if_nametoindex(interface.c_str());
            constexpr int off = 0;
            if (setsockopt(socket_, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) != 0 ||
                setsockopt(socket_, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &off, sizeof off) != 0) {
                throw std::runtime_error{"cannot send out of " + interface};
            }
        }
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    Sender(Sender&&) = delete;
    Sender& operator=(Sender&&) = delete;
    ~Sender()
    {
        close(socket_);
    }

    void send(const std::string& to, std::uint16_t port, const std::vector<Bytes>& datagrams) const
    {
        const sockaddr_storage address = address_of(to, port);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's way
        const auto* sent_to = reinterpret_cast<const sockaddr*>(&address);
        for (const Bytes& datagram : datagrams) {
            if (sendto(socket_, datagram.data(), datagram.size(), 0, sent_to, size_of(address)) !=
                static_cast<ssize_t>(datagram.size())) {
                throw std::runtime_error{"cannot send to " + to + ": " + std::strerror(errno)};
            }
        }
    }

  private:
    int socket_ = -1;
};

// One sender's datagrams: from where, to where, and out of which interface (IPv6 multicast).
struct Sending {
    std::string from;
    std::string to;
    std::vector<Bytes> datagrams;
    std::string interface {
    };
};

// Sends each of `sent` to `port`, one Sender for each, in order; gives the datagrams sent.
inline std::size_t send_all(const std::vector<Sending>& sent, std::uint16_t port)
{
    std::size_t datagrams = 0;
    for (const Sending& sending : sent) {
        Sender{sending.from, sending.interface}.send(sending.to, port, sending.datagrams);
        datagrams += sending.datagrams.size();
    }
    return datagrams;
}

// The namespace of the multicast tests: loopback up and IPv4 multicast routed to it; a veth pair
// ca0-ca1 for IPv6 multicast, ca1 with the addresses 2001:db8::1 and 2001:db8::2 to send from.
inline constexpr const char* multicast_namespace_setup =
    "ip link set lo up && ip route add 224.0.0.0/4 dev lo src 127.0.0.1 && "
    "ip link add ca0 type veth peer name ca1 && ip link set ca0 up && ip link set ca1 up && "
    "ip -6 address add 2001:db8::1/64 dev ca1 nodad && "
    "ip -6 address add 2001:db8::2/64 dev ca1 nodad";

// Reads `descriptor` to its end into `said`, `patience` at most: whether it came to the end.
inline bool read_to_the_end(int descriptor, std::chrono::milliseconds patience, std::string& said)
{
    const auto give_up = std::chrono::steady_clock::now() + patience;
    std::array<char, 4096> piece{};
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            give_up - std::chrono::steady_clock::now());
        pollfd ready{descriptor, POLLIN, 0};
        const int polled =
            poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return false;
        }
        const ssize_t got = read(descriptor, piece.data(), piece.size());
        if (got <= 0) {
            return true;
        }
        said.append(piece.data(), static_cast<std::size_t>(got));
    }
}

// What `body` gives, run in a child process inside a network namespace of its own, made by
// `setup` (shell commands); nothing when no namespace can be made (not root). A failed setup, or
// a body that throws, fails with the reason, and so does a body that has not ended within a
// minute: its process group (the programs it started included) is then killed.
template <typename Body>
std::optional<std::string> in_network_namespace(const char* setup, Body&& body)
{
    std::array<int, 2> ends{-1, -1};
    // Close-on-exec: a program the body starts must not hold the reply open.
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error{"cannot make a pipe"};
    }
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        close(ends[0]);
        std::string said;
        int status = 0;
        if (unshare(CLONE_NEWNET) != 0) {
            status = 77;
            // NOLINTNEXTLINE(cert-env33-c): ip(8) makes the namespace's links and routes
        } else if (std::system((std::string{setup} + " >/dev/null 2>&1").c_str()) != 0) {
            said = std::string{"cannot set up the namespace: "} + setup;
            status = 1;
        } else {
            try {
                said = body();
            } catch (const std::exception& error) {
                said = error.what();
                status = 1;
            }
        }
        for (std::string_view unsaid = said; !unsaid.empty();) {
            const ssize_t got = write(ends[1], unsaid.data(), unsaid.size());
            if (got <= 0) {
                break;
            }
            unsaid.remove_prefix(static_cast<std::size_t>(got));
        }
        _exit(status);
    }
    close(ends[1]);
    std::string said;
    const bool timed_out = !read_to_the_end(ends[0], std::chrono::minutes{1}, said);
    close(ends[0]);
    if (timed_out) {
        kill(-child, SIGKILL);
        kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) {
        throw std::runtime_error{"in the namespace, no end within a minute; said: " + said};
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error{"in the namespace: " + said};
    }
    return said;
}

} // namespace network_test
