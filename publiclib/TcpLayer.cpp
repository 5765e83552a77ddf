#include "publiclib/TcpLayer.h"

#include <array>

#include "publiclib/Console.h"
#include "publiclib/Tick.h"

namespace publiclib {
namespace {

constexpr int kPollTimeoutMs = 20;
constexpr int kUntilWoken = -1;
constexpr size_t kReadBytes = 32768;

}  // namespace

// What one pass waits on. It keeps its sockets alive, so that a callback may close any of them.
struct TcpLayer::PollSet {
    std::vector<std::shared_ptr<TcpSocket>> sockets;
    std::vector<pollfd> entries;  // one for each socket, then the waker
    bool hasDeadline = false;
};

void TcpLayer::Join() {
    m_thread.Stop();
    m_waker.Wake();
    m_thread.Join();
}

std::shared_ptr<TcpSocket> TcpLayer::CreateTcpSocket(TcpObserver* observer) {
    Descriptor descriptor = OpenTcpSocket();
    if (!descriptor) {
        return nullptr;
    }
    const Locker lock(m_lock);
    return m_sockets.emplace_back(std::make_shared<TcpSocket>(std::move(descriptor), observer));
}

void TcpLayer::Wake() {
    if (!m_thread.IsCurrent()) {
        m_waker.Wake();
    }
}

void TcpLayer::ThreadFunc() {
    Print("TcpLayer ThreadProc() run !!!\n");
    PollSet set;
    while (!m_thread.IsStop()) {
        RunGuarded("TCP pass", [&] {
            Prepare(set);
            const bool mustLookAgain = set.hasDeadline || m_waker.Get() < 0;
            const bool failed = Poll(set.entries, mustLookAgain ? kPollTimeoutMs : kUntilWoken) < 0;
            if (set.entries.back().revents != 0) {
                m_waker.Clear();
            }
            Dispatch(set, failed);
            if (failed) {
                m_thread.Wait(kPollTimeoutMs);
            }
        });
    }
    Print("TcpLayer ThreadProc() break !!!\n");
    CloseAll();
    Print("TcpLayer ThreadProc() exit !!!\n");
}

void TcpLayer::Prepare(PollSet& set) {
    const Locker lock(m_lock);
    // The sockets' own fields are guarded by the singleton's lock, and only the singleton has sockets.
    TcpLock().AssertHeld();
    set.sockets.clear();
    set.entries.clear();
    set.hasDeadline = false;
    std::erase_if(m_sockets,
                  [](const auto& socket) REQUIRES(TcpLock()) { return socket->GetState() == TcpState::Closed; });
    for (const auto& socket : m_sockets) {
        if (const short events = socket->GetPollEvents(); events != 0) {
            set.sockets.push_back(socket);
            set.entries.push_back({socket->m_socket.Get(), events, 0});
            set.hasDeadline = set.hasDeadline || socket->HasDeadline();
        }
    }
    set.entries.push_back({m_waker.Get(), POLLIN, 0});
}

void TcpLayer::Dispatch(const PollSet& set, bool pollFailed) {
    // Taken before any callback: the time that one of them blocks is not silence of the other sockets.
    const uint64_t now = Tick::GetUpTimeMS();
    std::array<char, kReadBytes> buffer;
    const Locker lock(m_lock);
    TcpLock().AssertHeld();
    for (size_t i = 0; i < set.sockets.size(); ++i) {
        set.sockets[i]->HandleEvents(pollFailed ? short{POLLNVAL} : set.entries[i].revents, buffer);
        set.sockets[i]->HandleTimeout(now);
    }
}

void TcpLayer::CloseAll() {
    const Locker lock(m_lock);
    TcpLock().AssertHeld();
    for (const auto& socket : m_sockets) {
        socket->Close();
    }
    m_sockets.clear();
}

}  // namespace publiclib
