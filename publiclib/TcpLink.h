#pragma once

#include <memory>

#include "publiclib/TcpLayer.h"

namespace publiclib {

// An owner's handle on one socket of the TCP layer at a time. Any thread: every operation takes the layer lock. Hold
// TcpLock() around several of them when no callback may come in between.
class TcpConnection {
public:
    static constexpr int kSendTimeoutMs = 3000;

    explicit TcpConnection(TcpObserver* observer) : m_observer(observer) {}
    ~TcpConnection() { Close(); }
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Closes the old socket and opens a new one.
    bool Create();

    // Starts to connect; OnConnect follows unless the answer is an error. A time-out of 0 is none.
    TcpError Connect(Endpoint remote, int timeoutMs);

    // Sends on the calling thread. Answers the bytes sent, fewer than asked after `timeoutMs`, or -1 on failure.
    int Send(std::string_view data, int timeoutMs = kSendTimeoutMs);

    // Reading stops (TcpState::Complete) once this many bytes have come; with none expected, after the first read.
    void SetExpectedBytes(int64_t bytes);

    // Reading goes on, and silence of `ms` while bytes are expected is OnRecv(RecvTimeout). 0 or less: no time-out.
    void SetRecvTimeout(int ms);

    // Resets the connection. No callback runs or follows once this has returned.
    void Close();

    // Closed without a socket.
    TcpState GetState() const;
    bool IsConnected() const;

private:
    // The layer's lock, under the name that the owners' annotations use.
    Mutex& Lock() const RETURN_CAPABILITY(TcpLock()) { return m_layer->GetLock(); }

    TcpLayer* const m_layer = GetInstance<TcpLayer>();
    TcpObserver* const m_observer;
    std::shared_ptr<TcpSocket> m_socket GUARDED_BY(TcpLock());
};

// A connection whose events call four member functions of its owner (see TcpObserver). Declare it after the members
// that those use, or Close() it first in the owner's destructor.
template <class T>
class TcpLink final : private TcpObserver, public TcpConnection {
public:
    using ConnectFunc = void (T::*)(TcpError err);
    using RecvFunc = void (T::*)(TcpError err, std::string_view data);
    using ErrorFunc = void (T::*)(TcpError err);
    using CloseFunc = void (T::*)(bool byPeer);

    TcpLink(T* owner, ConnectFunc connect, RecvFunc recv, ErrorFunc error, CloseFunc close)
        : TcpConnection(this), m_owner(owner), m_connect(connect), m_recv(recv), m_error(error), m_close(close) {}
    ~TcpLink() { Close(); }

private:
    // The owner's four are called through pointers, which the analysis cannot follow: declare each REQUIRES(TcpLock()).
    void OnConnect(TcpError err) override REQUIRES(TcpLock()) { (m_owner->*m_connect)(err); }
    void OnRecv(TcpError err, std::string_view data) override REQUIRES(TcpLock()) { (m_owner->*m_recv)(err, data); }
    void OnError(TcpError err) override REQUIRES(TcpLock()) { (m_owner->*m_error)(err); }
    void OnClose(bool byPeer) override REQUIRES(TcpLock()) { (m_owner->*m_close)(byPeer); }

    T* const m_owner;
    const ConnectFunc m_connect;
    const RecvFunc m_recv;
    const ErrorFunc m_error;
    const CloseFunc m_close;
};

}  // namespace publiclib
