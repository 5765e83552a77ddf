// What the socket classes share. Addresses and ports are in host byte order everywhere.
#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace publiclib {

struct Endpoint {
    uint32_t ip = 0;
    uint16_t port = 0;

    auto operator<=>(const Endpoint&) const = default;
    bool IsComplete() const { return ip != 0 && port != 0; }
};

sockaddr_in ToSockaddr(Endpoint endpoint);
Endpoint FromSockaddr(const sockaddr_in& address);

// An owned file descriptor.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor() { Close(); }

    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void Close();

private:
    int m_fd = -1;
};

// Non-blocking IPv4 sockets; empty on failure. Closing a TCP socket resets its connection.
Descriptor OpenTcpSocket();
Descriptor OpenUdpSocket();

bool Bind(const Descriptor& socket, Endpoint local);
Endpoint GetLocalEndpoint(const Descriptor& socket);

// True when the connection is made or under way.
bool StartConnect(const Descriptor& socket, Endpoint remote);

// poll, going on after a signal of the host's. A negative `ms` is no limit.
int Poll(std::span<pollfd> entries, int ms);

// The poll events that came within `ms`: 0 for none, -1 when the wait failed.
int WaitFor(const Descriptor& socket, short events, int ms);

// The bytes sent, or -1; nothing is sent without data, an address and a port.
int SendDatagram(const Descriptor& socket, std::string_view data, Endpoint to, int flags = 0);

// The bytes received (a longer datagram is cut), or -1 with errno set.
int ReceiveDatagram(const Descriptor& socket, std::span<char> buffer, Endpoint& from);

// Ends another thread's poll early: that thread polls Get() for input and calls Clear() when it fires.
class PollWaker {
public:
    PollWaker();

    // -1, which poll ignores, when the process had no descriptor to spare.
    int Get() const { return m_event.Get(); }
    void Wake() const;
    void Clear() const;

private:
    Descriptor m_event;
};

}  // namespace publiclib
