/*
 * Drives one non-blocking connection through its states, which decide what the TCP thread polls
 * for and when a deadline applies. Connect arms the socket, HandleEvents turns poll results into a
 * connect, a read or a failure, and HandleTimeout ends a silence that has lasted too long. Send
 * runs apart from these, on its caller's thread. The state is settled before an observer call and
 * no member is touched after it, because the callback may rearm or close the socket.
 */
#include "publiclib/TcpSocket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "publiclib/Tick.h"

namespace publiclib {
namespace {

constexpr int kSendPollMs = 20;

}  // namespace

TcpError TcpSocket::Connect(Endpoint remote, int timeoutMs) {
    if (!m_socket) {
        return TcpError::NoSocket;
    }
    if (!StartConnect(m_socket, remote)) {
        m_state = TcpState::ConnectFailed;
        return TcpError::ConnectFailed;
    }
    m_state = TcpState::Connecting;
    m_connectTimeoutMs = timeoutMs;
    m_lastActivity = Tick::GetUpTimeMS();
    return TcpError::None;
}

int TcpSocket::Send(std::string_view data, int timeoutMs) {
    if (!m_socket) {
        return -1;
    }
    const uint64_t start = Tick::GetUpTimeMS();
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL makes a connection closed by the peer an EPIPE error here; a SIGPIPE would
        // by default end the process.
        const ssize_t count = send(m_socket.Get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (count > 0) {
            sent += count;
        } else if (errno != EAGAIN && errno != EINTR) {
            // The -1 hides any bytes sent earlier in this call, and the new state takes the socket
            // out of polling.
            m_state = TcpState::SendFailed;
            return -1;
        } else if (Tick::ElapsedMS(start) >= timeoutMs || WaitFor(m_socket, POLLOUT, kSendPollMs) < 0) {
            break;
        }
    }
    return static_cast<int>(sent);
}

// Also puts a Complete or Idle socket back to reading, with the silence counted from now.
void TcpSocket::SetRecvTimeout(int ms) {
    if (m_socket) {
        m_recvTimeoutMs = ms;
        m_lastActivity = Tick::GetUpTimeMS();
        m_state = ms > 0 ? TcpState::Receiving : TcpState::Connected;
    }
}

void TcpSocket::Close() {
    if (m_socket) {
        shutdown(m_socket.Get(), SHUT_RDWR);
        m_socket.Close();
    }
    m_observer = nullptr;
    m_state = TcpState::Closed;
}

short TcpSocket::GetPollEvents() const {
    switch (m_state) {
        case TcpState::Connecting:
            return POLLOUT;
        case TcpState::Connected:
        case TcpState::Receiving:
            return POLLIN | POLLPRI;
        default:
            return 0;
    }
}

bool TcpSocket::HasDeadline() const {
    return (m_state == TcpState::Connecting && m_connectTimeoutMs > 0) ||
           (m_state == TcpState::Receiving && m_expectedBytes > 0);
}

void TcpSocket::HandleEvents(short events, std::span<char> buffer) {
    // The state may have changed since the poll, as when another socket's callback closed this
    // one; its observer is then null and must not be called.
    if (events == 0 || GetPollEvents() == 0) {
        return;
    }
    if ((events & POLLNVAL) != 0) {
        Fail(TcpState::Exception, TcpError::PollFailed);
    } else if ((events & POLLPRI) != 0) {
        Fail(TcpState::Exception, TcpError::ConnectFailed);
    } else if (m_state == TcpState::Connecting) {
        // POLLERR and POLLHUP lead here too, since poll reports them without being asked.
        m_state = TcpState::Connected;
        m_observer->OnConnect(TcpError::None);
    } else {
        Read(buffer);
    }
}

void TcpSocket::HandleTimeout(uint64_t now) {
    const bool connecting = m_state == TcpState::Connecting;
    // Signed, because activity may be later than `now`: 1000 - 1005 gives -5, which is no
    // time-out, where the unsigned difference would be huge.
    const auto silence = static_cast<int64_t>(now - m_lastActivity);
    if (!HasDeadline() || silence < (connecting ? m_connectTimeoutMs : m_recvTimeoutMs)) {
        return;
    }
    m_state = TcpState::Idle;
    if (connecting) {
        m_observer->OnConnect(TcpError::ConnectTimeout);
    } else {
        m_observer->OnRecv(TcpError::RecvTimeout, {});
    }
}

void TcpSocket::Read(std::span<char> buffer) {
    const ssize_t count = recv(m_socket.Get(), buffer.data(), buffer.size(), 0);
    if (count > 0) {
        m_lastActivity = Tick::GetUpTimeMS();
        // Never goes below 0: with 1000 expected, a read of 400 leaves 600 and one of 700 then
        // leaves 0. With 0 expected, the first read already gives 0.
        m_expectedBytes = std::max<int64_t>(m_expectedBytes, count) - count;
        if (m_expectedBytes == 0) {
            m_state = TcpState::Complete;
        }
        m_observer->OnRecv(TcpError::None, {buffer.data(), static_cast<size_t>(count)});
    } else if (count == 0) {
        m_state = TcpState::ClosedByPeer;
        m_observer->OnClose(true);
    } else if (errno != EAGAIN && errno != EINTR) {
        Fail(TcpState::RecvFailed, TcpError::RecvFailed);
    }
}

void TcpSocket::Fail(TcpState state, TcpError err) {
    m_state = state;
    m_observer->OnError(err);
}

}  // namespace publiclib
