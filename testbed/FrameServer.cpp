#include "testbed/FrameServer.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>

namespace testbed {
namespace {

constexpr size_t kReadSize = 65536;

}  // namespace

FrameServer::FrameServer(publiclib::Endpoint local, Handler handler)
    : m_handler(std::move(handler)),
      m_listener(Listen(local)),
      m_thread([this](const ServiceThread& thread) { Serve(thread); }) {}

void FrameServer::Serve(const ServiceThread& thread) {
    std::vector<pollfd> waits{{m_listener.Get(), POLLIN, 0}};
    for (const Connection& connection : m_connections) {
        const short events = connection.unsent.empty() ? POLLIN : POLLIN | POLLOUT;
        waits.push_back({connection.socket.Get(), events, 0});
    }
    thread.Poll(std::move(waits));

    if (publiclib::Descriptor socket = AcceptOne(m_listener)) {
        m_connections.push_back({std::move(socket), m_accepted++});
    }
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        it = Receive(*it) && Flush(*it) ? std::next(it) : m_connections.erase(it);
    }
}

bool FrameServer::Receive(Connection& connection) const {
    std::array<char, kReadSize> buffer;
    const ssize_t size = recv(connection.socket.Get(), buffer.data(), buffer.size(), 0);
    if (size <= 0) {
        return size < 0 && errno == EAGAIN;
    }
    connection.reader.Append({buffer.data(), static_cast<size_t>(size)});
    CVideoPacket packet;
    while (const auto result = connection.reader.Next(packet)) {
        if (*result != CVideoPacket::Result::Ok) {
            return false;
        }
        connection.unsent += m_handler(packet.header, connection.number);
    }
    return true;
}

bool FrameServer::Flush(Connection& connection) {
    if (connection.unsent.empty()) {
        return true;
    }
    const ssize_t sent =
        send(connection.socket.Get(), connection.unsent.data(), connection.unsent.size(), MSG_NOSIGNAL);
    if (sent < 0) {
        return errno == EAGAIN;
    }
    connection.unsent.erase(0, static_cast<size_t>(sent));
    return true;
}

}  // namespace testbed
