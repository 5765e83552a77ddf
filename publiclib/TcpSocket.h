#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "publiclib/Mutex.h"
#include "publiclib/Socket.h"

namespace publiclib {

// The TCP layer's lock (TcpLayer.h), which the analysis knows by this one name wherever the layer is reached.
inline Mutex& TcpLock();

enum class TcpError {
    None = 0,
    NoSocket = 4353,
    ConnectFailed = 4357,  // at once, or an exceptional condition later
    ConnectTimeout = 4358,
    RecvFailed = 4360,
    RecvTimeout = 4361,
    PollFailed = 4365,
};

// Only Connecting, Connected and Receiving are waited on. In the other states the socket stays open, and silent, until
// its owner arms or closes it.
enum class TcpState {
    Idle = 0,  // also after a time-out
    Created = 1,
    Connecting = 2,
    Connected = 3,
    Receiving = 4,  // with a time-out
    Complete = 5,   // every expected byte has come
    Closed = 6,
    ClosedByPeer = 7,
    ConnectFailed = 10,
    Exception = 11,
    SendFailed = 12,
    RecvFailed = 13,
};

// Every operation runs on the TCP thread with the layer lock held, and may close or replace the socket.
class TcpObserver {
public:
    // None also for a refused connection, which shows as a failed send or read; else ConnectTimeout.
    virtual void OnConnect(TcpError err) REQUIRES(TcpLock()) = 0;
    // `data` is valid during the call only; it is empty with RecvTimeout.
    virtual void OnRecv(TcpError err, std::string_view data) REQUIRES(TcpLock()) = 0;
    virtual void OnError(TcpError err) REQUIRES(TcpLock()) = 0;
    virtual void OnClose(bool byPeer) REQUIRES(TcpLock()) = 0;

protected:
    ~TcpObserver() = default;
};

// One non-blocking connection and its state machine. The layer lock guards all of it; owners reach it through TcpLink.
class TcpSocket {
public:
    TcpSocket(Descriptor socket, TcpObserver* observer) : m_socket(std::move(socket)), m_observer(observer) {}

    TcpError Connect(Endpoint remote, int timeoutMs) REQUIRES(TcpLock());
    int Send(std::string_view data, int timeoutMs) REQUIRES(TcpLock());
    void SetExpectedBytes(int64_t bytes) REQUIRES(TcpLock()) { m_expectedBytes = bytes; }
    void SetRecvTimeout(int ms) REQUIRES(TcpLock());
    void Close() REQUIRES(TcpLock());

    TcpState GetState() const REQUIRES(TcpLock()) { return m_state; }

private:
    friend class TcpLayer;

    short GetPollEvents() const REQUIRES(TcpLock());
    bool HasDeadline() const REQUIRES(TcpLock());
    void HandleEvents(short events, std::span<char> buffer) REQUIRES(TcpLock());
    void HandleTimeout(uint64_t now) REQUIRES(TcpLock());
    void Read(std::span<char> buffer) REQUIRES(TcpLock());
    void Fail(TcpState state, TcpError err) REQUIRES(TcpLock());

    Descriptor m_socket GUARDED_BY(TcpLock());
    TcpObserver* m_observer GUARDED_BY(TcpLock());
    TcpState m_state GUARDED_BY(TcpLock()) = TcpState::Created;
    uint64_t m_lastActivity GUARDED_BY(TcpLock()) = 0;
    int64_t m_expectedBytes GUARDED_BY(TcpLock()) = 0;
    int m_connectTimeoutMs GUARDED_BY(TcpLock()) = 0;
    int m_recvTimeoutMs GUARDED_BY(TcpLock()) = 0;
};

}  // namespace publiclib
