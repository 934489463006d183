// Network operands read as the command line gives them: what each names, and why each bad one is
// refused.
#include "network_input.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

namespace {

namespace ca = conditional_access;

// "ADDRESS PORT", the address as inet_ntop writes it, "[::]" and "*" for any.
std::string address_words(const sockaddr_storage& address)
{
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (address.ss_family == AF_INET) {
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, &address, sizeof ipv4);
        inet_ntop(AF_INET, &ipv4.sin_addr, text.data(), text.size());
        return std::string{text.data()}.append(" ").append(std::to_string(ntohs(ipv4.sin_port)));
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 ipv6{};
        std::memcpy(&ipv6, &address, sizeof ipv6);
        inet_ntop(AF_INET6, &ipv6.sin6_addr, text.data(), text.size());
        return std::string{"["}
            .append(text.data())
            .append("] ")
            .append(std::to_string(ntohs(ipv6.sin6_port)));
    }
    return "none";
}

// What an operand names, as "rtp [ff15::1] 5000 source [2001:db8::1] 0 interface 1 both", or
// "refused: WHY".
std::string named_by(std::string_view operand)
{
    std::string why;
    const std::optional<network_input::network_operand> read =
        network_input::read_network_operand(operand, why);
    if (!read) {
        return "refused: " + why;
    }
    std::string words = read->framing == ca::datagram_framing::rtp ? "rtp " : "udp ";
    words += address_words(read->address);
    if (read->source.ss_family != AF_UNSPEC) {
        words += " source " + address_words(read->source);
    }
    if (read->interface_index != 0) {
        words += " interface " + std::to_string(read->interface_index);
    }
    if (read->both_families) {
        words += " both";
    }
    if (network_input::is_multicast(read->address)) {
        words += " multicast";
    }
    return words;
}

TEST(NetworkOperand, TellsNetworkInputsFromFiles)
{
    EXPECT_TRUE(network_input::is_network_operand("udp://:5000"));
    EXPECT_TRUE(network_input::is_network_operand("rtp://@239.1.1.1:5000"));
    EXPECT_FALSE(network_input::is_network_operand("udp:/x"));
    EXPECT_FALSE(network_input::is_network_operand("UDP://:5000"));
    EXPECT_FALSE(network_input::is_network_operand("capture.ts"));
}

TEST(NetworkOperand, NamesAddressPortSourceAndInterface)
{
    const std::string loopback = std::to_string(if_nametoindex("lo"));
    struct Case {
        std::string_view operand;
        std::string named;
    };
    const std::vector<Case> cases = {
        {"udp://127.0.0.1:5000", "udp 127.0.0.1 5000"},
        {"udp://@239.1.1.1:5000", "udp 239.1.1.1 5000 multicast"},
        {"rtp://239.1.1.1:1", "rtp 239.1.1.1 1 multicast"},
        {"udp://[::1]:65535", "udp [::1] 65535"},
        {"udp://[ff15::1]:5000", "udp [ff15::1] 5000 multicast"},
        {"udp://:5000", "udp [::] 5000 both"},
        {"udp://@:5000", "udp [::] 5000 both"},
        {"udp://10.0.0.1@232.1.1.1:5000", "udp 232.1.1.1 5000 source 10.0.0.1 0 multicast"},
        {"rtp://[2001:db8::1]@[ff35::1]:5000",
         "rtp [ff35::1] 5000 source [2001:db8::1] 0 multicast"},
        {"udp://@239.1.1.1:5000?interface=lo",
         "udp 239.1.1.1 5000 interface " + loopback + " multicast"},
        {"udp://10.0.0.1@232.1.1.1:5000?interface=lo",
         "udp 232.1.1.1 5000 source 10.0.0.1 0 interface " + loopback + " multicast"},
    };
    for (const auto& [operand, named] : cases) {
        EXPECT_EQ(named_by(operand), named) << operand;
    }
}

TEST(NetworkOperand, RefusesWhatNamesNoSocket)
{
    struct Case {
        std::string_view operand;
        std::string_view why;
    };
    const std::vector<Case> cases = {
        {"udp://239.1.1.1", "no :PORT after the address"},
        {"udp://", "no :PORT after the address"},
        {"udp://[ff15::1]", "no :PORT after the address"},
        {"udp://[ff15::1]5000", "no :PORT after the address"},
        {"udp://[ff15::1:5000", "no ']' after the IPv6 address"},
        {"udp://239.1.1.1:", "port '' is not a number from 1 to 65535"},
        {"udp://239.1.1.1:0", "port '0' is not a number from 1 to 65535"},
        {"udp://239.1.1.1:65536", "port '65536' is not a number from 1 to 65535"},
        {"udp://239.1.1.1:123456", "port '123456' is not a number from 1 to 65535"},
        {"udp://239.1.1.1:-1", "port '-1' is not a number from 1 to 65535"},
        {"udp://239.1.1.1:50x", "port '50x' is not a number from 1 to 65535"},
        {"udp://ff15::1:5000", "an IPv6 address goes in brackets, as [ff15::1]"},
        {"udp://239.1.1:5000", "'239.1.1' is not an IPv4 address"},
        {"udp://239.1.1.256:5000", "'239.1.1.256' is not an IPv4 address"},
        {"udp://[239.1.1.1]:5000", "'239.1.1.1' is not an IPv6 address"},
        {"udp://[fe80::1%lo]:5000", "'fe80::1%lo' is not an IPv6 address"},
        {"udp://localhost:5000", "'localhost' is a host name; give an address"},
        {"udp://10.0.0.1@127.0.0.1:5000", "a SOURCE needs a multicast ADDRESS"},
        {"udp://10.0.0.1@:5000", "a SOURCE needs a multicast ADDRESS"},
        {"udp://host@232.1.1.1:5000", "source: 'host' is a host name; give an address"},
        {"udp://[2001:db8::1]@232.1.1.1:5000", "the SOURCE is not of the ADDRESS's family"},
        {"udp://10.0.0.1@[ff35::1]:5000", "the SOURCE is not of the ADDRESS's family"},
        {"udp://@239.1.1.1:5000?interface=no-such-interface",
         "unknown interface 'no-such-interface'"},
        {"udp://@239.1.1.1:5000?interface=", "interface '': give one NAME"},
        {"udp://@239.1.1.1:5000?interface=lo&interface=lo",
         "interface 'lo&interface=lo': give one NAME"},
        {"udp://@239.1.1.1:5000?ttl=4", "unknown parameter 'ttl' (only interface=NAME)"},
        {"udp://@239.1.1.1:5000?", "unknown parameter '' (only interface=NAME)"},
        {"udp://127.0.0.1:5000?interface=lo",
         "an interface is chosen only to join a multicast ADDRESS"},
    };
    for (const auto& [operand, why] : cases) {
        EXPECT_EQ(named_by(operand), "refused: " + std::string{why}) << operand;
    }
}

} // namespace
