#include "publiclib/UdpService.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "publiclib/Console.h"

namespace publiclib {
namespace {

constexpr int kPortsToTry = 1000;
constexpr int kPollTimeoutMs = 100;

// Room for bursts of pieces from many peers.
constexpr int kReceiveBufferBytes = 4 << 20;
constexpr int kSendBufferBytes = 1 << 20;

}  // namespace

bool UdpService::CreateSocket(uint32_t ip, uint16_t port) {
    const LeafLocker lock(m_socketMutex);
    m_socket.Close();
    m_port = 0;
    Descriptor socket = OpenUdpSocket();
    for (int tried = 0; socket && tried < kPortsToTry; ++tried, ++port) {
        if (Bind(socket, {ip, port})) {
            setsockopt(socket.Get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
            setsockopt(socket.Get(), SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
            m_port = GetLocalEndpoint(socket).port;
            m_socket = std::move(socket);
            return true;
        }
    }
    return false;
}

void UdpService::Stop() {
    m_thread.Stop();
    m_waker.Wake();
    m_thread.Join();
    {
        const Locker lock(m_lock);
        m_sessions.clear();
    }
    const LeafLocker lock(m_socketMutex);
    m_socket.Close();
    m_port = 0;
}

int UdpService::SendTo(std::string_view data, Endpoint to, int flags) {
    const LeafLocker lock(m_socketMutex);
    return SendDatagram(m_socket, data, to, flags);
}

void UdpService::AddUdpSession(tagSessionKey key, IUdpSession* session) {
    const Locker lock(m_lock);
    m_sessions[key] = session;
}

void UdpService::DelUdpSession(tagSessionKey key, const IUdpSession* session) {
    const Locker lock(m_lock);
    if (const auto entry = m_sessions.find(key); entry != m_sessions.end() && entry->second == session) {
        m_sessions.erase(entry);
    }
}

void UdpService::OnRecvFrom(std::string_view data, Endpoint from) {
    const Locker lock(m_lock);
    auto entry = m_sessions.find(from);
    if (entry == m_sessions.end()) {
        entry = m_sessions.find(kCatchAllKey);
    }
    if (entry != m_sessions.end()) {
        RunGuarded("UDP session", [&] { entry->second->OnRecvFrom(data, from); });
    }
}

void UdpService::OnError(int err) {
    const Locker lock(m_lock);
    // By key and not by iterator: a session may register or remove sessions when it hears of the error.
    for (auto entry = m_sessions.begin(); entry != m_sessions.end();) {
        const tagSessionKey key = entry->first;
        RunGuarded("UDP session", [&] { entry->second->OnError(err); });
        entry = m_sessions.upper_bound(key);
    }
}

void UdpService::SelectThread() {
    Print("UdpService ThreadProc() run !!!\n");
    while (!m_thread.IsStop()) {
        std::array<pollfd, 2> entries{{{GetDescriptor(), POLLIN | POLLPRI, 0}, {m_waker.Get(), POLLIN, 0}}};
        Poll(entries, kPollTimeoutMs);
        const auto& [socket, waker] = entries;
        if (waker.revents != 0) {
            m_waker.Clear();
        }
        if (socket.fd < 0) {
            CreateSocket(0, kDefaultPort);
        } else if ((socket.revents & (POLLPRI | POLLNVAL)) != 0) {
            OnError((socket.revents & POLLNVAL) != 0 ? EBADF : EIO);
            CreateSocket(0, kDefaultPort);
        } else if (socket.revents != 0) {
            ReceiveQueued();
        }
    }
    Print("UdpService ThreadProc() break !!!\n");
    Print("UdpService ThreadProc() exit !!!\n");
}

int UdpService::GetDescriptor() {
    const LeafLocker lock(m_socketMutex);
    return m_socket.Get();
}

void UdpService::ReceiveQueued() {
    std::array<char, kMaxDatagram> buffer;
    while (!m_thread.IsStop()) {
        Endpoint from;
        LeafLocker lock(m_socketMutex);
        const int size = ReceiveDatagram(m_socket, buffer, from);
        const int err = errno;
        lock.unlock();
        if (size < 0) {
            if (err != EAGAIN && err != EINTR) {
                OnError(err);
            }
            return;
        }
        if (size > 0) {
            OnRecvFrom({buffer.data(), static_cast<size_t>(size)}, from);
        }
    }
}

}  // namespace publiclib
