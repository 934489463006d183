// The operand of a network input, udp://[SOURCE@]ADDRESS:PORT[?interface=NAME] or rtp:// of the
// same form, read into what the socket needs: no socket is opened here.
#pragma once

#include <conditional_access/datagram_reader.hpp>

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

// Where a program serves HTTP, --listen=[ADDRESS]:PORT: ADDRESS an IPv4 address, an IPv6 one in
// brackets, or empty for every address of both families.
struct listen_address {
    // AF_INET or AF_INET6 with the port; for every address, AF_INET6's any address with
    // `both_families` set.
    sockaddr_storage address{};
    bool both_families = false;
    std::string text; // as given: "127.0.0.1:9100", "[::1]:9100", ":9100"
};

// Whether `operand` is a network input rather than a file: it starts with udp:// or rtp://.
bool is_network_operand(std::string_view operand);

// Whether `address` (AF_INET or AF_INET6) is a multicast address.
bool is_multicast(const sockaddr_storage& address);

// Reads a network operand (is_network_operand holds). Nothing when it is malformed, names a host
// instead of an address, a port outside 1-65535, an unknown interface or parameter, or a SOURCE
// without a multicast ADDRESS; `why` then says which, without the operand.
std::optional<network_operand> read_network_operand(std::string_view operand, std::string& why);

// Reads the value of --listen. Nothing when it is not [ADDRESS]:PORT, names a host instead of an
// address or a port outside 1-65535; `why` then says which, without the value.
std::optional<listen_address> read_listen_address(std::string_view text, std::string& why);

} // namespace ca_programs
