// The operand of a network input, udp://[SOURCE@]ADDRESS:PORT[?interface=NAME] or rtp:// of the
// same form, read into what the socket needs: no socket is opened here.
#pragma once

#include <conditional_access/datagram_reader.hpp>

#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace ca_programs {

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

// Where a program serves HTTP, --listen=[ADDRESS]:PORT.
struct listen_address {
    std::string address; // a numeric IPv4 or IPv6 address, without brackets; empty for every one
    bool IPv6 = false;
    std::uint16_t port = 0; // 1-65535 from the command line; 0 takes a free one
};

// Whether `operand` is a network input rather than a file: it starts with udp:// or rtp://.
bool is_network_operand(std::string_view operand);

// Whether `address` (AF_INET or AF_INET6) is a multicast address.
bool is_multicast(const sockaddr_storage& address);

// Reads a network operand (is_network_operand holds). Nothing when it is malformed, names a host
// instead of an address, a port outside 1-65535, an unknown interface or parameter, or a SOURCE
// without a multicast ADDRESS; `why` then says which, without the operand.
std::optional<network_operand> read_network_operand(std::string_view operand, std::string& why);

// Reads the value of --listen: ADDRESS:PORT with a numeric IPv4 ADDRESS, [ADDRESS]:PORT with an
// IPv6 one, or :PORT for every address of both families, PORT 1 to 65535. Nothing when it is not
// of that form or ADDRESS is a multicast one; `why` then says what is wrong, without the value.
std::optional<listen_address> read_listen_address(std::string_view value, std::string& why);

// `where` as --listen gives it: "127.0.0.1:9850", "[::1]:9850", or ":9850" for every address.
std::string listen_text(const listen_address& where);

} // namespace ca_programs
