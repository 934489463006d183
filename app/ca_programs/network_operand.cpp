#include <ca_programs/network_operand.hpp>

#include <arpa/inet.h>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <net/if.h>
#include <string>
#include <utility>

namespace ca_programs {

// The scheme must be in lower case. Both schemes have six characters, which read_network_operand()
// relies on when it cuts them off.
bool is_network_operand(std::string_view operand)
{
    return operand.starts_with("udp://") || operand.starts_with("rtp://");
}

// The bytes are copied into the family's own structure rather than read through a cast pointer,
// which would break the aliasing rules.
bool is_multicast(const sockaddr_storage& address)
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

namespace {

// The words of `parts`, one after the other.
std::string joined(std::initializer_list<std::string_view> parts)
{
    std::string words;
    for (const std::string_view part : parts) {
        words.append(part);
    }
    return words;
}

std::string quoted(std::string_view text)
{
    return joined({"'", text, "'"});
}

// `text` as an address: IPv6 when `bracketed`, else IPv4, in `address` with `port`. Gives the
// reason it is none, or an empty string.
std::string read_address(std::string_view text, bool bracketed, std::uint16_t port,
                         sockaddr_storage& address)
{
    // inet_pton() needs a terminating null, which a view into the operand doesn't have.
    const std::string terminated{text};
    // Clears what the smaller address structure won't cover, and leaves no address of an earlier
    // call if the text is refused.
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
    // The text is already refused here; the tests only choose the most useful reason. ::1 gets the
    // advice on brackets, 1.2.3 is called a bad IPv4 address, and localhost a host name, which is
    // never looked up.
    if (text.find(':') != std::string_view::npos) {
        return joined({"an IPv6 address goes in brackets, as [", text, "]"});
    }
    if (text.find_first_not_of("0123456789.") == std::string_view::npos) {
        return joined({quoted(text), " is not an IPv4 address"});
    }
    return joined({quoted(text), " is a host name; give an address"});
}

// A SOURCE or ADDRESS, bracketed when IPv6, with the port of the operand.
std::string read_bracketed_address(std::string_view text, std::uint16_t port,
                                   sockaddr_storage& address)
{
    if (text.starts_with('[') && text.ends_with(']') && text.size() >= 2) {
        return read_address(text.substr(1, text.size() - 2), true, port, address);
    }
    return read_address(text, false, port, address);
}

std::optional<std::uint16_t> read_port(std::string_view text)
{
    // Digits only, so no sign or space. Five of them make at most 99999, so the sum below can't
    // overflow; 70000 passes here and is refused by the range check. Leading zeros are accepted:
    // 00080 is 80.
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
    // The members are views into the operand's text, which must outlive them.
    std::string_view source;
    std::string_view address; // IPv6 with its brackets
    std::string_view port;
    std::optional<std::string_view> parameters;
};

// Cuts `rest` into its parts; gives the reason it cannot, or an empty string.
std::string cut_operand(std::string_view rest, operand_parts& parts)
{
    constexpr std::size_t none = std::string_view::npos;
    // The parameters go first, so that an '@' or ':' in them isn't taken for part of the address.
    // A '?' with nothing after it still sets them, to an empty text that read_interface() refuses.
    if (const std::size_t question = rest.find('?'); question != none) {
        parts.parameters = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    // An '@' with nothing before it leaves the source empty, which counts as no source.
    if (const std::size_t at = rest.find('@'); at != none) {
        parts.source = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    // After an IPv6 address's brackets, or else after the last colon.
    std::size_t colon = rest.rfind(':');
    // The colons inside the brackets aren't the port's. In [ff02::1]:5000 the bracket closes at
    // index 8, so the colon is at 9, the address is [ff02::1] and the port 5000. Without a colon
    // right after the bracket, the port is missing.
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
    // The address may be empty, as in :5000; the caller takes that as any address.
    parts.address = rest.substr(0, colon);
    parts.port = rest.substr(colon + 1);
    return {};
}

// The interface of `parameters`, "interface=NAME", in `operand`.
std::string read_interface(std::string_view parameters, network_operand& operand)
{
    constexpr std::string_view interface_key = "interface=";
    if (!parameters.starts_with(interface_key)) {
        // Without an '=', find() gives npos and the whole text is quoted; ttl=4 is reported as
        // 'ttl'.
        return joined({"unknown parameter ", quoted(parameters.substr(0, parameters.find('='))),
                       " (only interface=NAME)"});
    }
    const std::string name{parameters.substr(interface_key.size())};
    // An '&' would start a second parameter, and only one is accepted.
    if (name.empty() || name.find('&') != std::string::npos) {
        return joined({"interface ", quoted(name), ": give one NAME"});
    }
    // The name is looked up on this host while the operand is read, so the interface must exist by
    // then; index 0 means there is none.
    operand.interface_index = if_nametoindex(name.c_str());
    if (operand.interface_index == 0) {
        return joined({"unknown interface ", quoted(name)});
    }
    return {};
}

} // namespace

std::optional<network_operand> read_network_operand(std::string_view operand, std::string& why)
{
    const auto refuse = [&](std::string reason) {
        why = std::move(reason);
        return std::nullopt;
    };
    network_operand result;
    result.framing = operand.starts_with("rtp://") ? conditional_access::datagram_framing::rtp
                                                   : conditional_access::datagram_framing::udp;
    operand_parts parts;
    if (std::string reason = cut_operand(operand.substr(std::string_view{"udp://"}.size()), parts);
        !reason.empty()) {
        return refuse(std::move(reason));
    }
    const std::optional<std::uint16_t> port = read_port(parts.port);
    if (!port) {
        return refuse(joined({"port ", quoted(parts.port), " is not a number from 1 to 65535"}));
    }
    // No address means every address of both families: the IPv6 wildcard is stored, and
    // both_families tells it apart from a [::] written out, which is IPv6 only.
    if (parts.address.empty()) {
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(*port);
        any.sin6_addr = in6addr_any;
        std::memcpy(&result.address, &any, sizeof any);
        result.both_families = true;
    } else if (std::string reason = read_bracketed_address(parts.address, *port, result.address);
               !reason.empty()) {
        return refuse(std::move(reason));
    }
    const bool multicast = !result.both_families && is_multicast(result.address);
    if (!parts.source.empty()) {
        if (!multicast) {
            return refuse("a SOURCE needs a multicast ADDRESS");
        }
        // The port is 0 because a source is given by its address alone.
        if (std::string reason = read_bracketed_address(parts.source, 0, result.source);
            !reason.empty()) {
            return refuse(joined({"source: ", reason}));
        }
        if (result.source.ss_family != result.address.ss_family) {
            return refuse("the SOURCE is not of the ADDRESS's family");
        }
    }
    // The name is checked before the need for a multicast address, so an unknown interface is the
    // reason given when both are wrong.
    if (parts.parameters) {
        if (std::string reason = read_interface(*parts.parameters, result); !reason.empty()) {
            return refuse(std::move(reason));
        }
        if (!multicast) {
            return refuse("an interface is chosen only to join a multicast ADDRESS");
        }
    }
    return result;
}

std::optional<listen_address> read_listen_address(std::string_view value, std::string& why)
{
    // [ADDRESS]:PORT is a network operand's address and port, whose rules it follows; a source
    // or parameters are no part of it, nor is a multicast address.
    if (value.find_first_of("@?") != std::string_view::npos) {
        why = "give [ADDRESS]:PORT alone";
        return std::nullopt;
    }
    // The scheme is only there to satisfy the reader; the framing it selects isn't used.
    std::string operand{"udp://"};
    operand += value;
    const std::optional<network_operand> read = read_network_operand(operand, why);
    if (!read) {
        return std::nullopt;
    }
    if (is_multicast(read->address)) {
        why = "a multicast address cannot be listened on";
        return std::nullopt;
    }
    listen_address where;
    // The size for IPv6 text, its terminating null included, is also enough for IPv4.
    std::array<char, INET6_ADDRSTRLEN> address{};
    if (read->address.ss_family == AF_INET6) {
        sockaddr_in6 IPv6{};
        std::memcpy(&IPv6, &read->address, sizeof IPv6);
        where.port = ntohs(IPv6.sin6_port);
        where.IPv6 = !read->both_families;
        // For :9090 the address stays empty and IPv6 false, which stands for both families.
        // Otherwise the text is written anew from the binary address, in its usual short form and
        // without brackets: [0:0::1] gives ::1.
        if (where.IPv6) {
            inet_ntop(AF_INET6, &IPv6.sin6_addr, address.data(), address.size());
            where.address = address.data();
        }
    } else {
        sockaddr_in IPv4{};
        std::memcpy(&IPv4, &read->address, sizeof IPv4);
        where.port = ntohs(IPv4.sin_port);
        inet_ntop(AF_INET, &IPv4.sin_addr, address.data(), address.size());
        where.address = address.data();
    }
    return where;
}

std::string listen_text(const listen_address& where)
{
    const std::string address = where.IPv6 ? "[" + where.address + "]" : where.address;
    return address + ":" + std::to_string(where.port);
}

} // namespace ca_programs
