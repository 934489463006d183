// The socket of a network input, bound or joined as its operand says, and the datagrams waiting
// on it, taken many at a call into slots of the reading's own.
#pragma once

#include "function_ref.hpp"
#include "network_operand.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <sys/socket.h>
#include <sys/uio.h>

namespace ca_programs {

// The socket `operand` names, non-blocking: bound to its address and port (any address of both
// families with IPV6_V6ONLY off), a multicast group joined (any-source, or source-specific), with
// a receive buffer of 8 MiB asked for (beyond net.core.rmem_max when privileged). On failure, -1
// with errno set and `failed_step` saying what failed ("cannot bind", ...).
int open_network_input(const network_operand& operand, const char*& failed_step);

// Where received datagrams land: room for the largest UDP payload in each slot, so that a
// datagram is never cut. One for each reading (a thread that reads several inputs in turn may
// keep one); only what datagrams fill is ever touched.
class datagram_slots {
  public:
    static constexpr std::size_t count = 32;
    static constexpr std::size_t slot_size = 65536;

    datagram_slots();

    // The first `length` bytes of the slot `slot`.
    [[nodiscard]] std::span<const std::uint8_t> slot(std::size_t slot, std::size_t length) const;
    // The message headers that receive into the slots, one each, for recvmmsg(2).
    std::span<mmsghdr, count> messages()
    {
        return messages_;
    }

  private:
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-c-arrays,modernize-avoid-c-arrays): bytes unwritten
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::array<iovec, count> pieces_{};
    std::array<mmsghdr, count> messages_{};
};

// The most datagrams receive_datagrams takes in one call.
inline constexpr std::size_t max_datagrams_per_call = 4096;

// Takes the datagrams waiting on `socket` (without waiting for more) into `slots`, and calls
// `take_datagram` with each, in the order they came (a span into `slots`, reused by the next
// call). Returns the datagrams received (0 when none was waiting), or -1 with errno set on a
// receive error. Returns at the latest after max_datagrams_per_call, so that the caller's timers
// and signals are seen at any rate.
std::ptrdiff_t receive_datagrams(int socket, datagram_slots& slots,
                                 function_ref<void(std::span<const std::uint8_t>)> take_datagram);

} // namespace ca_programs
