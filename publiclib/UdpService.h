#pragma once

#include <atomic>
#include <map>
#include <string_view>

#include "publiclib/Mutex.h"
#include "publiclib/Singleton.h"
#include "publiclib/Socket.h"
#include "publiclib/Thread.h"

namespace publiclib {

using tagSessionKey = Endpoint;

// The session under this key receives from every sender that has no session of its own.
inline constexpr tagSessionKey kCatchAllKey{};

// Both operations run on the UDP thread with the service lock held.
class IUdpSession {
public:
    // `data` is valid during the call only.
    virtual void OnRecvFrom(std::string_view data, Endpoint from) = 0;
    virtual void OnError(int err) = 0;

protected:
    ~IUdpSession() = default;
};

// The engine's one UDP socket and its receive thread (a GetInstance singleton). The service lock guards the session
// map and is held for the whole dispatch of a datagram, so nothing reaches a session once its removal has returned.
class UdpService {
public:
    static constexpr uint16_t kDefaultPort = 1863;
    static constexpr size_t kMaxDatagram = 4096;

    // Binds the first free port of the 1000 from `port` on; port 0 lets the system choose.
    bool CreateSocket(uint32_t ip, uint16_t port);
    bool Start() { return m_thread.Start(); }

    // Joins the thread, forgets every session and closes the socket.
    void Stop();

    // 0 without a bound socket.
    uint16_t GetPort() const { return m_port; }

    // The bytes sent, or -1. Any thread; does not take the service lock.
    int SendTo(std::string_view data, Endpoint to, int flags = 0);

    // Replaces whichever session holds the key.
    void AddUdpSession(tagSessionKey key, IUdpSession* session);

    // Removes the entry only if `session` still holds it.
    void DelUdpSession(tagSessionKey key, const IUdpSession* session);

    bool HasUdpSession(tagSessionKey key) {
        const Locker lock(m_lock);
        return m_sessions.contains(key);
    }

    // The service lock, with which a session's owner can guard what it shares with the UDP thread.
    Mutex& GetLock() { return m_lock; }

    // Routes one datagram as if it had just arrived.
    void OnRecvFrom(std::string_view data, Endpoint from);

private:
    void SelectThread();
    int GetDescriptor();
    void ReceiveQueued();
    void OnError(int err);

    Mutex m_lock;
    std::map<tagSessionKey, IUdpSession*> m_sessions GUARDED_BY(m_lock);

    LeafMutex m_socketMutex;  // keeps the descriptor from being replaced under a send
    Descriptor m_socket GUARDED_BY(m_socketMutex);
    std::atomic<uint16_t> m_port = 0;

    PollWaker m_waker;
    ThreadT<UdpService> m_thread{"dvx-udp", this, &UdpService::SelectThread};
};

}  // namespace publiclib
