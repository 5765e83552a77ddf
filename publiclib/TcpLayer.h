#pragma once

#include <memory>
#include <vector>

#include "publiclib/Mutex.h"
#include "publiclib/Singleton.h"
#include "publiclib/TcpSocket.h"
#include "publiclib/Thread.h"

namespace publiclib {

// The thread that waits on every asynchronous TCP socket (a GetInstance singleton). The layer lock guards the sockets
// and is held during every observer call, so an owner can use it to guard what it shares with its callbacks. Outside
// the layer it is named TcpLock(), in annotations too; the observer operations require it.
class TcpLayer {
public:
    bool Start() { return m_thread.Start(); }

    // Ends the thread, which closes every socket without telling its observer.
    void Join();

    Mutex& GetLock() RETURN_CAPABILITY(m_lock) { return m_lock; }

    // Null when the system has no socket to give.
    std::shared_ptr<TcpSocket> CreateTcpSocket(TcpObserver* observer);

    // Makes the thread look at its sockets again, after one was changed from another thread.
    void Wake();

private:
    struct PollSet;

    void ThreadFunc();
    void Prepare(PollSet& set);
    void Dispatch(const PollSet& set, bool pollFailed);
    void CloseAll();

    Mutex m_lock;
    std::vector<std::shared_ptr<TcpSocket>> m_sockets GUARDED_BY(m_lock);
    PollWaker m_waker;
    ThreadT<TcpLayer> m_thread{"dvx-tcp", this, &TcpLayer::ThreadFunc};
};

inline Mutex& TcpLock() {
    return GetInstance<TcpLayer>()->GetLock();
}

}  // namespace publiclib
