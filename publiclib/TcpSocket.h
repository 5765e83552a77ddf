#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "publiclib/Socket.h"

namespace publiclib {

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
    virtual void OnConnect(TcpError err) = 0;
    // `data` is valid during the call only; it is empty with RecvTimeout.
    virtual void OnRecv(TcpError err, std::string_view data) = 0;
    virtual void OnError(TcpError err) = 0;
    virtual void OnClose(bool byPeer) = 0;

protected:
    ~TcpObserver() = default;
};

// One non-blocking connection and its state machine. The layer lock guards all of it; owners reach it through TcpLink.
class TcpSocket {
public:
    TcpSocket(Descriptor socket, TcpObserver* observer) : m_socket(std::move(socket)), m_observer(observer) {}

    TcpError Connect(Endpoint remote, int timeoutMs);
    int Send(std::string_view data, int timeoutMs);
    void SetExpectedBytes(int64_t bytes) { m_expectedBytes = bytes; }
    void SetRecvTimeout(int ms);
    void Close();

    TcpState GetState() const { return m_state; }

private:
    friend class TcpLayer;

    short GetPollEvents() const;
    bool HasDeadline() const;
    void HandleEvents(short events, std::span<char> buffer);
    void HandleTimeout(uint64_t now);
    void Read(std::span<char> buffer);
    void Fail(TcpState state, TcpError err);

    Descriptor m_socket;
    TcpObserver* m_observer;
    TcpState m_state = TcpState::Created;
    uint64_t m_lastActivity = 0;
    int64_t m_expectedBytes = 0;
    int m_connectTimeoutMs = 0;
    int m_recvTimeoutMs = 0;
};

}  // namespace publiclib
