// A plain HTTP client for the tests and the benchmark of the metrics' endpoint: one GET over
// loopback, its response read to the end of the connection.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace http_test {

// A connected TCP socket to `address` (numeric, IPv4 or IPv6) and `port`, closed at the end.
class Connection {
  public:
    Connection(const std::string& address, std::uint16_t port)
    {
        sockaddr_in IPv4{};
        sockaddr_in6 IPv6{};
        int connected = -1;
        if (inet_pton(AF_INET, address.c_str(), &IPv4.sin_addr) == 1) {
            IPv4.sin_family = AF_INET;
            IPv4.sin_port = htons(port);
            socket_ = socket(AF_INET, SOCK_STREAM, 0);
            set_timeout();
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
            connected = connect(socket_, reinterpret_cast<const sockaddr*>(&IPv4), sizeof IPv4);
        } else if (inet_pton(AF_INET6, address.c_str(), &IPv6.sin6_addr) == 1) {
            IPv6.sin6_family = AF_INET6;
            IPv6.sin6_port = htons(port);
            socket_ = socket(AF_INET6, SOCK_STREAM, 0);
            set_timeout();
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
            connected = connect(socket_, reinterpret_cast<const sockaddr*>(&IPv6), sizeof IPv6);
        }
        if (connected != 0) {
            const std::string reason = std::strerror(errno);
            close_socket();
            throw std::runtime_error{"cannot connect to " + address + ":" + std::to_string(port) +
                                     ": " + reason};
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&&) = delete;
    Connection& operator=(Connection&&) = delete;
    ~Connection()
    {
        close_socket();
    }

    void send_all(const std::string& bytes) const
    {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t count = send(socket_, &bytes[sent], bytes.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) {
                throw std::runtime_error{"cannot send the request"};
            }
            sent += static_cast<std::size_t>(count);
        }
    }

    // Up to `most` bytes of what comes, to the end of the connection.
    [[nodiscard]] std::string receive(std::size_t most = SIZE_MAX) const
    {
        std::string bytes;
        std::vector<char> buffer(65536);
        while (bytes.size() < most) {
            const ssize_t count =
                recv(socket_, buffer.data(), std::min(buffer.size(), most - bytes.size()), 0);
            if (count < 0) {
                throw std::runtime_error{std::string{"cannot receive: "} + std::strerror(errno)};
            }
            if (count == 0) {
                break;
            }
            bytes.append(buffer.data(), static_cast<std::size_t>(count));
        }
        return bytes;
    }

    // Leaves at once with a reset, as a client that gives up on a response.
    void reset()
    {
        const linger at_once{.l_onoff = 1, .l_linger = 0};
        setsockopt(socket_, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
        close_socket();
    }

  private:
    void set_timeout() const
    {
        const timeval ten_seconds{.tv_sec = 10, .tv_usec = 0};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &ten_seconds, sizeof ten_seconds);
    }
    void close_socket()
    {
        if (socket_ >= 0) {
            close(socket_);
            socket_ = -1;
        }
    }

    int socket_ = -1;
};

struct Response {
    int status = 0;
    std::string headers; // the status line and the header lines, each ending in CRLF
    std::string body;
};

// The response to GET `path` (and `header_lines`, each ending in CRLF) from `address`:`port`.
inline Response get(const std::string& address, std::uint16_t port, const std::string& path,
                    const std::string& header_lines = "")
{
    const Connection connection{address, port};
    connection.send_all("GET " + path + " HTTP/1.1\r\nHost: " + address + "\r\n" + header_lines +
                        "Connection: close\r\n\r\n");
    const std::string bytes = connection.receive();
    const std::size_t end = bytes.find("\r\n\r\n");
    if (!bytes.starts_with("HTTP/1.") || bytes.size() < 12 || end == std::string::npos) {
        throw std::runtime_error{"not an HTTP response: " + bytes.substr(0, 100)};
    }
    return {std::stoi(bytes.substr(9, 3)), bytes.substr(0, end + 2), bytes.substr(end + 4)};
}

// The value of header `name` (as the server spells it) in `response`, or an empty string.
inline std::string header_value(const Response& response, const std::string& name)
{
    const std::size_t at = response.headers.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + 4 + name.size();
    return response.headers.substr(start, response.headers.find("\r\n", start) - start);
}

} // namespace http_test
