// Real datagrams through real sockets for the tests of network inputs: addresses from their text,
// a sender bound where a test says, and a network namespace of a child process's own, so that
// multicast never reaches the machine's interfaces.
#pragma once

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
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

// Whether a UDP socket can be bound to `address` and `port` now (nothing else is bound there).
inline bool can_bind(const std::string& address_text, std::uint16_t port)
{
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_storage address = address_of(address_text, port);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's way
    const auto* bound_to = reinterpret_cast<const sockaddr*>(&address);
    const bool bound = probe >= 0 && bind(probe, bound_to, size_of(address)) == 0;
    close(probe);
    return bound;
}

// A UDP port of 127.0.0.1 that nothing is bound to now.
inline std::uint16_t free_port()
{
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_storage address = address_of("127.0.0.1", 0);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's way
    const auto* bound_to = reinterpret_cast<const sockaddr*>(&address);
    if (probe < 0 || bind(probe, bound_to, size_of(address)) != 0) {
        throw std::runtime_error{std::string{"cannot find a free port: "} + std::strerror(errno)};
    }
    const std::uint16_t port = port_of(probe);
    close(probe);
    return port;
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

// The namespace of the multicast tests: loopback up and IPv4 multicast routed to it; a veth pair
// ca0-ca1 for IPv6 multicast, ca1 with the addresses 2001:db8::1 and 2001:db8::2 to send from.
inline constexpr const char* multicast_namespace_setup =
    "ip link set lo up && ip route add 224.0.0.0/4 dev lo src 127.0.0.1 && "
    "ip link add ca0 type veth peer name ca1 && ip link set ca0 up && ip link set ca1 up && "
    "ip -6 address add 2001:db8::1/64 dev ca1 nodad && "
    "ip -6 address add 2001:db8::2/64 dev ca1 nodad";

// What `body` gives, run in a child process inside a network namespace of its own, made by
// `setup` (shell commands); nothing when no namespace can be made (not root). A failed setup, or
// a body that throws, fails with the reason.
template <typename Body>
std::optional<std::string> in_network_namespace(const char* setup, Body&& body)
{
    std::array<int, 2> ends{-1, -1};
    if (pipe(ends.data()) != 0) {
        throw std::runtime_error{"cannot make a pipe"};
    }
    const pid_t child = fork();
    if (child == 0) {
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
    std::array<char, 4096> piece{};
    for (ssize_t got = 0; (got = read(ends[0], piece.data(), piece.size())) > 0;) {
        said.append(piece.data(), static_cast<std::size_t>(got));
    }
    close(ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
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
