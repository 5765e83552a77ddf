#include "publiclib/Socket.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace publiclib {
namespace {

Descriptor OpenSocket(int type, int protocol) {
    return Descriptor(socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
}

}  // namespace

sockaddr_in ToSockaddr(Endpoint endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.ip);
    address.sin_port = htons(endpoint.port);
    return address;
}

Endpoint FromSockaddr(const sockaddr_in& address) {
    return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void Descriptor::Close() {
    if (m_fd >= 0) {
        close(std::exchange(m_fd, -1));
    }
}

Descriptor OpenTcpSocket() {
    Descriptor socket = OpenSocket(SOCK_STREAM, IPPROTO_TCP);
    const linger resetOnClose{1, 0};
    if (socket && setsockopt(socket.Get(), SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose) != 0) {
        socket.Close();
    }
    return socket;
}

Descriptor OpenUdpSocket() {
    return OpenSocket(SOCK_DGRAM, IPPROTO_UDP);
}

bool Bind(const Descriptor& socket, Endpoint local) {
    const sockaddr_in address = ToSockaddr(local);
    return bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

Endpoint GetLocalEndpoint(const Descriptor& socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &size);
    return FromSockaddr(address);
}

bool StartConnect(const Descriptor& socket, Endpoint remote) {
    const sockaddr_in address = ToSockaddr(remote);
    return connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
           errno == EINPROGRESS;
}

int Poll(std::span<pollfd> entries, int ms) {
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const int ready = poll(entries.data(), entries.size(), ms);
        if (ready >= 0 || errno != EINTR) {
            return ready;
        }
        if (ms > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
            ms = std::max(static_cast<int>(left.count()), 0);
        }
    }
}

int WaitFor(const Descriptor& socket, short events, int ms) {
    pollfd entry{socket.Get(), events, 0};
    return Poll({&entry, 1}, std::max(ms, 0)) < 0 ? -1 : entry.revents;
}

int SendDatagram(const Descriptor& socket, std::string_view data, Endpoint to, int flags) {
    if (!socket || data.empty() || !to.IsComplete()) {
        return -1;
    }
    const sockaddr_in address = ToSockaddr(to);
    return static_cast<int>(sendto(socket.Get(), data.data(), data.size(), flags,
                                   reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

int ReceiveDatagram(const Descriptor& socket, std::span<char> buffer, Endpoint& from) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    const ssize_t received =
        recvfrom(socket.Get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&address), &size);
    if (received >= 0) {
        from = FromSockaddr(address);
    }
    return static_cast<int>(received);
}

PollWaker::PollWaker() : m_event(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void PollWaker::Wake() const {
    eventfd_write(m_event.Get(), 1);
}

void PollWaker::Clear() const {
    eventfd_t wakeUps = 0;
    eventfd_read(m_event.Get(), &wakeUps);
}

}  // namespace publiclib
