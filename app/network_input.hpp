// Network inputs of the stream programs: the operand udp://[SOURCE@]ADDRESS:PORT[?interface=NAME]
// (or rtp:// of the same form), the socket it names, bound or joined, and the datagrams waiting on
// it, read through the library's datagram reader.
#pragma once

#include <conditional_access/datagram_reader.hpp>
#include <conditional_access/fault.hpp>

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace network_input {

// What a network operand names.
struct network_operand {
    conditional_access::datagram_framing framing = conditional_access::datagram_framing::udp;
    // The address and port to bind (a multicast group is also joined): AF_INET or AF_INET6. For
    // any address of both families it is AF_INET6's any address, with `both_families` set.
    sockaddr_storage address{};
    bool both_families = false;
    sockaddr_storage source{};    // of ADDRESS's family for a source-specific join, else AF_UNSPEC
    unsigned interface_index = 0; // to join on; 0 for the system's default
};

// Whether `operand` is a network input rather than a file: it starts with udp:// or rtp://.
inline bool is_network_operand(std::string_view operand)
{
    return operand.starts_with("udp://") || operand.starts_with("rtp://");
}

// Whether `address` (AF_INET or AF_INET6) is a multicast address.
inline bool is_multicast(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, &address, sizeof ipv4);
        return (ntohl(ipv4.sin_addr.s_addr) >> 28) == 0xE;
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 ipv6{};
        std::memcpy(&ipv6, &address, sizeof ipv6);
        return ipv6.sin6_addr.s6_addr[0] == 0xFF;
    }
    return false;
}

namespace detail {

// The words of `parts`, one after the other.
inline std::string joined(std::initializer_list<std::string_view> parts)
{
    std::string words;
    for (const std::string_view part : parts) {
        words.append(part);
    }
    return words;
}

inline std::string quoted(std::string_view text)
{
    return joined({"'", text, "'"});
}

// `text` as an address: IPv6 when `bracketed`, else IPv4, in `address` with `port`. Gives the
// reason it is none, or an empty string.
inline std::string read_address(std::string_view text, bool bracketed, std::uint16_t port,
                                sockaddr_storage& address)
{
    const std::string terminated{text};
    address = {};
    if (bracketed) {
        sockaddr_in6 ipv6{};
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(port);
        if (inet_pton(AF_INET6, terminated.c_str(), &ipv6.sin6_addr) != 1) {
            return joined({quoted(text), " is not an IPv6 address"});
        }
        std::memcpy(&address, &ipv6, sizeof ipv6);
        return {};
    }
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(port);
    if (inet_pton(AF_INET, terminated.c_str(), &ipv4.sin_addr) == 1) {
        std::memcpy(&address, &ipv4, sizeof ipv4);
        return {};
    }
    if (text.find(':') != std::string_view::npos) {
        return joined({"an IPv6 address goes in brackets, as [", text, "]"});
    }
    if (text.find_first_not_of("0123456789.") == std::string_view::npos) {
        return joined({quoted(text), " is not an IPv4 address"});
    }
    return joined({quoted(text), " is a host name; give an address"});
}

// A SOURCE or ADDRESS, bracketed when IPv6, with the port of the operand.
inline std::string read_bracketed_address(std::string_view text, std::uint16_t port,
                                          sockaddr_storage& address)
{
    if (text.starts_with('[') && text.ends_with(']') && text.size() >= 2) {
        return read_address(text.substr(1, text.size() - 2), true, port, address);
    }
    return read_address(text, false, port, address);
}

inline std::optional<std::uint16_t> read_port(std::string_view text)
{
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char digit : text) {
        value = value * 10 + static_cast<unsigned>(digit - '0');
    }
    if (value < 1 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// The parts of an operand after its scheme: [SOURCE@]ADDRESS:PORT[?PARAMETERS].
struct operand_parts {
    std::string_view source;
    std::string_view address; // IPv6 with its brackets
    std::string_view port;
    std::optional<std::string_view> parameters;
};

// Cuts `rest` into its parts; gives the reason it cannot, or an empty string.
inline std::string cut_operand(std::string_view rest, operand_parts& parts)
{
    constexpr std::size_t none = std::string_view::npos;
    if (const std::size_t question = rest.find('?'); question != none) {
        parts.parameters = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    if (const std::size_t at = rest.find('@'); at != none) {
        parts.source = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    // After an IPv6 address's brackets, or else after the last colon.
    std::size_t colon = rest.rfind(':');
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == none) {
            return "no ']' after the IPv6 address";
        }
        colon = close + 1 < rest.size() && rest[close + 1] == ':' ? close + 1 : none;
    }
    if (colon == none) {
        return "no :PORT after the address";
    }
    parts.address = rest.substr(0, colon);
    parts.port = rest.substr(colon + 1);
    return {};
}

// The interface of `parameters`, "interface=NAME", in `operand`.
inline std::string read_interface(std::string_view parameters, network_operand& operand)
{
    constexpr std::string_view interface_key = "interface=";
    if (!parameters.starts_with(interface_key)) {
        return joined({"unknown parameter ", quoted(parameters.substr(0, parameters.find('='))),
                       " (only interface=NAME)"});
    }
    const std::string name{parameters.substr(interface_key.size())};
    if (name.empty() || name.find('&') != std::string::npos) {
        return joined({"interface ", quoted(name), ": give one NAME"});
    }
    operand.interface_index = if_nametoindex(name.c_str());
    if (operand.interface_index == 0) {
        return joined({"unknown interface ", quoted(name)});
    }
    return {};
}

} // namespace detail

// Reads a network operand (is_network_operand holds). Nothing when it is malformed, names a host
// instead of an address, a port outside 1-65535, an unknown interface or parameter, or a SOURCE
// without a multicast ADDRESS; `why` then says which, without the operand.
inline std::optional<network_operand> read_network_operand(std::string_view operand,
                                                           std::string& why)
{
    using detail::joined;
    using detail::quoted;
    const auto refuse = [&](std::string reason) {
        why = std::move(reason);
        return std::nullopt;
    };
    network_operand result;
    result.framing = operand.starts_with("rtp://") ? conditional_access::datagram_framing::rtp
                                                   : conditional_access::datagram_framing::udp;
    detail::operand_parts parts;
    if (std::string reason =
            detail::cut_operand(operand.substr(std::string_view{"udp://"}.size()), parts);
        !reason.empty()) {
        return refuse(std::move(reason));
    }
    const std::optional<std::uint16_t> port = detail::read_port(parts.port);
    if (!port) {
        return refuse(joined({"port ", quoted(parts.port), " is not a number from 1 to 65535"}));
    }
    if (parts.address.empty()) {
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(*port);
        any.sin6_addr = in6addr_any;
        std::memcpy(&result.address, &any, sizeof any);
        result.both_families = true;
    } else if (std::string reason =
                   detail::read_bracketed_address(parts.address, *port, result.address);
               !reason.empty()) {
        return refuse(std::move(reason));
    }
    const bool multicast = !result.both_families && is_multicast(result.address);
    if (!parts.source.empty()) {
        if (!multicast) {
            return refuse("a SOURCE needs a multicast ADDRESS");
        }
        if (std::string reason = detail::read_bracketed_address(parts.source, 0, result.source);
            !reason.empty()) {
            return refuse(joined({"source: ", reason}));
        }
        if (result.source.ss_family != result.address.ss_family) {
            return refuse("the SOURCE is not of the ADDRESS's family");
        }
    }
    if (parts.parameters) {
        if (std::string reason = detail::read_interface(*parts.parameters, result);
            !reason.empty()) {
            return refuse(std::move(reason));
        }
        if (!multicast) {
            return refuse("an interface is chosen only to join a multicast ADDRESS");
        }
    }
    return result;
}

// The socket `operand` names, non-blocking: bound to its address and port (any address of both
// families with IPV6_V6ONLY off), a multicast group joined (any-source, or source-specific), with
// a receive buffer of 8 MiB asked for (beyond net.core.rmem_max when privileged). On failure, -1
// with errno set and `failed_step` saying what failed ("cannot bind", ...).
inline int open_network_input(const network_operand& operand, const char*& failed_step)
{
    sockaddr_storage address = operand.address;
    int socket = ::socket(address.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0 && operand.both_families && errno == EAFNOSUPPORT) {
        // A system without IPv6: any address of IPv4 then.
        sockaddr_in any{};
        any.sin_family = AF_INET;
        sockaddr_in6 given{};
        std::memcpy(&given, &operand.address, sizeof given);
        any.sin_port = given.sin6_port;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        address = {};
        std::memcpy(&address, &any, sizeof any);
        socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (socket < 0) {
        failed_step = "cannot open a socket";
        return -1;
    }
    const auto fail = [&](const char* step) {
        const int error = errno;
        close(socket);
        errno = error;
        failed_step = step;
        return -1;
    };
    const auto set = [&](int level, int name, const auto& value) {
        return setsockopt(socket, level, name, &value, sizeof value) == 0;
    };
    const bool multicast = is_multicast(address);
    const int level = address.ss_family == AF_INET6 ? IPPROTO_IPV6 : IPPROTO_IP;
    constexpr int off = 0;
    constexpr int on = 1;
    if (operand.both_families && address.ss_family == AF_INET6 &&
        !set(IPPROTO_IPV6, IPV6_V6ONLY, off)) {
        return fail("cannot take IPv4 on an IPv6 socket");
    }
    // Several programs may watch the same group and port.
    if (multicast && !set(SOL_SOCKET, SO_REUSEADDR, on)) {
        return fail("cannot share the port");
    }
    // Room for bursts while the program is busy: at 1 Gbit/s, 8 MiB last 67 ms. Without the
    // privilege to pass net.core.rmem_max, the buffer is what that limit allows.
    constexpr int receive_buffer_size = 8 * 1024 * 1024;
    if (!set(SOL_SOCKET, SO_RCVBUFFORCE, receive_buffer_size) &&
        !set(SOL_SOCKET, SO_RCVBUF, receive_buffer_size)) {
        return fail("cannot size the receive buffer");
    }
    const socklen_t address_size = address.ss_family == AF_INET6 ? socklen_t{sizeof(sockaddr_in6)}
                                                                 : socklen_t{sizeof(sockaddr_in)};
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bind(2) takes any address so
    if (bind(socket, reinterpret_cast<const sockaddr*>(&address), address_size) != 0) {
        return fail("cannot bind");
    }
    if (multicast && operand.source.ss_family == AF_UNSPEC) {
        group_req join{};
        join.gr_interface = operand.interface_index;
        join.gr_group = address;
        if (!set(level, MCAST_JOIN_GROUP, join)) {
            return fail("cannot join the group");
        }
    } else if (multicast) {
        group_source_req join{};
        join.gsr_interface = operand.interface_index;
        join.gsr_group = address;
        join.gsr_source = operand.source;
        if (!set(level, MCAST_JOIN_SOURCE_GROUP, join)) {
            return fail("cannot join the group");
        }
    }
    return socket;
}

namespace detail {

// Where received datagrams land, one program-wide: room for the largest UDP payload in each slot,
// so that a datagram is never cut. Only what datagrams fill is ever touched.
inline constexpr std::size_t slots = 32;
inline constexpr std::size_t slot_size = 65536;

inline std::array<std::array<std::uint8_t, slot_size>, slots>& datagram_buffers()
{
    static std::array<std::array<std::uint8_t, slot_size>, slots> buffers{};
    return buffers;
}

} // namespace detail

// The most datagrams receive_datagrams takes in one call.
inline constexpr std::size_t max_datagrams_per_call = 4096;

// Takes the datagrams waiting on `socket` (without waiting for more) through `reader`: calls
// `on_fault` with each fault, then `on_payload` with each non-empty payload (a span into a buffer
// reused by the next call). Returns the datagrams received, dropped ones included (0 when none
// was waiting), or -1 with errno set on a receive error. Returns at the latest after
// max_datagrams_per_call, so that the caller's timers and signals are seen at any rate.
template <typename On_payload, typename On_fault>
std::ptrdiff_t receive_datagrams(int socket, conditional_access::datagram_reader& reader,
                                 On_payload&& on_payload, On_fault&& on_fault)
{
    using detail::slot_size;
    using detail::slots;
    auto& buffers = detail::datagram_buffers();
    std::array<iovec, slots> pieces{};
    std::array<mmsghdr, slots> messages{};
    for (std::size_t slot = 0; slot < slots; ++slot) {
        pieces[slot] = {buffers[slot].data(), slot_size};
        messages[slot].msg_hdr.msg_iov = &pieces[slot];
        messages[slot].msg_hdr.msg_iovlen = 1;
    }
    std::size_t received = 0;
    while (received < max_datagrams_per_call) {
        const int got = recvmmsg(socket, messages.data(), slots, MSG_DONTWAIT, nullptr);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                break;
            }
            return -1;
        }
        const auto count = static_cast<std::size_t>(got);
        for (std::size_t slot = 0; slot < count; ++slot) {
            const conditional_access::datagram_payload payload = conditional_access::read_datagram(
                reader, std::span{buffers[slot]}.first(messages[slot].msg_len));
            if (payload.fault) {
                on_fault(*payload.fault);
            }
            if (!payload.bytes.empty()) {
                on_payload(payload.bytes);
            }
        }
        received += count;
        if (count < slots) {
            break; // the queue is empty, most likely: poll(2) says when it is not
        }
    }
    return static_cast<std::ptrdiff_t>(received);
}

} // namespace network_input
