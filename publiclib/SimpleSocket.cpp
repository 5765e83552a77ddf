#include "publiclib/SimpleSocket.h"

#include <sys/socket.h>

namespace publiclib {

bool SimpleSocket::Create(Type type) {
    Close();
    m_type = type;
    m_socket = type == Type::Stream ? OpenTcpSocket() : OpenUdpSocket();
    m_connected = IsOpen() && type == Type::Datagram;
    return IsOpen();
}

void SimpleSocket::Close() {
    m_socket.Close();
    m_connected = false;
}

bool SimpleSocket::EnableBroadcast() {
    const int on = 1;
    return setsockopt(m_socket.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

bool SimpleSocket::Connect(Endpoint remote, int ms) {
    if (IsOpen() && m_type == Type::Stream) {
        int err = 0;
        socklen_t size = sizeof err;
        m_connected = StartConnect(m_socket, remote) && WaitFor(m_socket, POLLOUT, ms) > 0 &&
                      getsockopt(m_socket.Get(), SOL_SOCKET, SO_ERROR, &err, &size) == 0 && err == 0;
    }
    return m_connected;
}

bool SimpleSocket::IsReadable(int ms) const {
    return IsOpen() && WaitFor(m_socket, POLLIN, ms) > 0;
}

int SimpleSocket::Send(std::string_view data) {
    if (!IsOpen()) {
        return -1;
    }
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t count = send(m_socket.Get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            break;
        }
        sent += count;
    }
    return static_cast<int>(sent);
}

int SimpleSocket::Recv(std::span<char> buffer) {
    return static_cast<int>(recv(m_socket.Get(), buffer.data(), buffer.size(), 0));
}

}  // namespace publiclib
