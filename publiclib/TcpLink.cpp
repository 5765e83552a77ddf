/*
 * Passes an owner's calls to the one socket it holds, under the layer lock, and wakes the TCP
 * thread after changes that alter what it waits for. Without a socket the calls do nothing or
 * answer NoSocket, -1 or Closed. Create calls Close with the lock already held, so the lock must
 * let its holder take it again.
 */
#include "publiclib/TcpLink.h"

namespace publiclib {

bool TcpConnection::Create() {
    const Locker lock(Lock());
    Close();
    m_socket = m_layer->CreateTcpSocket(m_observer);
    return m_socket != nullptr;
}

TcpError TcpConnection::Connect(Endpoint remote, int timeoutMs) {
    const Locker lock(Lock());
    if (!m_socket) {
        return TcpError::NoSocket;
    }
    const TcpError result = m_socket->Connect(remote, timeoutMs);
    m_layer->Wake();
    return result;
}

int TcpConnection::Send(std::string_view data, int timeoutMs) {
    const Locker lock(Lock());
    return m_socket ? m_socket->Send(data, timeoutMs) : -1;
}

void TcpConnection::SetExpectedBytes(int64_t bytes) {
    const Locker lock(Lock());
    if (m_socket) {
        m_socket->SetExpectedBytes(bytes);
        m_layer->Wake();
    }
}

void TcpConnection::SetRecvTimeout(int ms) {
    const Locker lock(Lock());
    if (m_socket) {
        m_socket->SetRecvTimeout(ms);
        m_layer->Wake();
    }
}

void TcpConnection::Close() {
    const Locker lock(Lock());
    if (m_socket) {
        m_socket->Close();
        m_socket.reset();
        m_layer->Wake();
    }
}

TcpState TcpConnection::GetState() const {
    const Locker lock(Lock());
    return m_socket ? m_socket->GetState() : TcpState::Closed;
}

bool TcpConnection::IsConnected() const {
    // One read of the state serves all three comparisons; the lock is free again by then, so the
    // answer may already be old.
    const TcpState state = GetState();
    return state == TcpState::Connected || state == TcpState::Receiving || state == TcpState::Complete;
}

}  // namespace publiclib
