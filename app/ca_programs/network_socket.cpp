/*
 * Opens a non-blocking UDP socket for a network operand and drains it in batches.
 * open_network_input takes the socket through its options, bind and, for a multicast address, the
 * group join; a step that fails closes the socket and is named to the caller, with errno kept.
 * receive_datagrams then has recvmmsg fill the fixed buffers of datagram_slots and hands out views
 * into them. The next batch overwrites those buffers, so a view holds good only during the
 * callback.
 */
#include <ca_programs/network_socket.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <unistd.h>

namespace ca_programs {

// On success the caller owns the returned socket and must close it, and failed_step is left as it
// was. On failure the result is -1, failed_step points at a string literal and errno still belongs
// to the call that failed.
int open_network_input(const network_operand& operand, const char*& failed_step)
{
    sockaddr_storage address = operand.address;
    int socket = ::socket(address.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Only a missing address family leads to the IPv4 retry; another error, such as too many open
    // files, goes straight to the failure return below.
    if (socket < 0 && operand.both_families && errno == EAFNOSUPPORT) {
        // A system without IPv6: any address of IPv4 then.
        sockaddr_in any{};
        any.sin_family = AF_INET;
        sockaddr_in6 given{};
        std::memcpy(&given, &operand.address, sizeof given);
        // The port is in network byte order in both structures, so it is copied without htons:
        // port 5000 stays the bytes 0x13 0x88.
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
    // close may change errno, so the error of the failed step is saved before it and put back
    // after.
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
    // This has to come before bind, as the kernel refuses the change on a bound socket. After the
    // fall back to IPv4, address.ss_family is AF_INET and the step is skipped.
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
    // No source given means a join for any sender; otherwise the kernel passes on only what
    // operand.source sends to the group.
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

// Left unwritten, so that only what datagrams fill is touched.
datagram_slots::datagram_slots()
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-c-arrays,modernize-avoid-c-arrays): bytes unwritten
    : bytes_{std::make_unique_for_overwrite<std::uint8_t[]>(count * slot_size)}
{
    // Each header gets exactly one piece, the slot of the same index, so message 3 lands at byte 3
    // * slot_size. The headers keep these pointers from call to call.
    for (std::size_t at = 0; at < count; ++at) {
        pieces_[at] = {bytes_.get() + at * slot_size, slot_size};
        messages_[at].msg_hdr.msg_iov = &pieces_[at];
        messages_[at].msg_hdr.msg_iovlen = 1;
    }
}

std::span<const std::uint8_t> datagram_slots::slot(std::size_t slot, std::size_t length) const
{
    return {bytes_.get() + slot * slot_size, length};
}

std::ptrdiff_t receive_datagrams(int socket, datagram_slots& slots,
                                 function_ref<void(std::span<const std::uint8_t>)> take_datagram)
{
    const std::span<mmsghdr, datagram_slots::count> messages = slots.messages();
    std::size_t received = 0;
    // The limit hands control back to the caller even when datagrams never stop coming. It is
    // tested before each batch, so the total can pass it by less than one batch.
    while (received < max_datagrams_per_call) {
        const int got =
            recvmmsg(socket, messages.data(), datagram_slots::count, MSG_DONTWAIT, nullptr);
        if (got < 0) {
            // Nothing queued, or a signal, is no failure: what was taken so far is returned, which
            // may be 0.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                break;
            }
            return -1;
        }
        const auto count = static_cast<std::size_t>(got);
        for (std::size_t slot = 0; slot < count; ++slot) {
            take_datagram(slots.slot(slot, messages[slot].msg_len));
        }
        received += count;
        if (count < datagram_slots::count) {
            break; // the queue is empty, most likely: poll(2) says when it is not
        }
    }
    return static_cast<std::ptrdiff_t>(received);
}

} // namespace ca_programs
