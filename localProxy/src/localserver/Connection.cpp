#include "localProxy/src/localserver/Connection.h"

#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <boost/asio/post.hpp>

#include "localProxy/src/localserver/handler/hls_handler.h"
#include "publiclib/Console.h"
#include "publiclib/Thread.h"
#include "publiclib/Tick.h"

namespace localproxy {
namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;

constexpr size_t kBytesPerTurn = 512 * 1024;
constexpr int kAcceptEvent = 1;

}  // namespace

Connection::Connection(tcp::socket socket, Owner& owner)
    : m_socket(std::move(socket)), m_timer(m_socket.get_executor()), m_owner(owner) {}

void Connection::Start() {
    Run(&Connection::Greet);
}

void Connection::Close() noexcept {
    CloseSocket(false);
}

void Connection::Evict() noexcept {
    CloseSocket(true);
}

void Connection::CloseSocket(bool reset) noexcept {
    if (!m_socket.is_open()) {
        return;
    }
    publiclib::RunGuarded("local connection", [this] {
        if (const auto unfinished = std::move(m_reply)) {
            unfinished->Abandon();
        } else {
            publiclib::Print("MG_EV_CLOSE %p sock:%d remote %s\n", static_cast<void*>(this), Descriptor(),
                             m_remote.c_str());
        }
    });
    // A child that the host has forked may hold the descriptor too; the player must see the end all the same.
    error_code ignored;
    if (reset) {
        m_socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
    }
    m_socket.shutdown(tcp::socket::shutdown_send, ignored);
    m_socket.close(ignored);
    m_out.Release();
    m_owner.OnClosed(weak_from_this().lock());
}

std::optional<uint64_t> Connection::IdleSince(uint64_t now) {
    if (m_idleSince && m_socket.is_open() && QueuedBytes() > 0) {
        m_idleSince = now;
    }
    return m_idleSince;
}

eviction::Standing Connection::Standing(uint64_t now) {
    using eviction::Phase;
    const size_t unsent = m_out.Pending().size() + (m_socket.is_open() ? LookAtUnsent(now) : 0);
    Phase phase = Phase::Answered;
    if (m_reply && m_progress == Progress::Waiting && !m_hasBegun) {
        phase = Phase::AwaitingEngine;
    } else if (m_reply || !m_out.IsEmpty()) {
        phase = Phase::Answering;
    } else if (!m_hasAsked) {
        phase = Phase::Asking;
    }
    return {.phase = phase, .unsentBytes = unsent, .takenAt = m_takenAt, .movedAt = m_movedAt};
}

size_t Connection::QueuedBytes() {
    int queued = 0;
    if (::ioctl(Descriptor(), SIOCOUTQ, &queued) != 0 || queued < 0) {
        queued = 0;
    }
    return static_cast<size_t>(queued);
}

// Unsent bytes, unlike unacknowledged ones, do not wait on the player's acknowledgements, which it may hold back for
// a while after it has read the last of a reply. A system that cannot tell them apart gives all that is queued.
size_t Connection::UnsentBytes() {
    int unsent = 0;
    if (::ioctl(Descriptor(), SIOCOUTQNSD, &unsent) != 0 || unsent < 0) {
        return QueuedBytes();
    }
    return static_cast<size_t>(unsent);
}

size_t Connection::LookAtUnsent(uint64_t now) {
    const size_t unsent = UnsentBytes();
    if (unsent < m_unsent) {
        m_takenAt = m_movedAt = now;
    }
    m_unsent = unsent;
    return unsent;
}

void Connection::Run(Step step) noexcept {
    try {
        if (m_socket.is_open()) {
            (this->*step)();
        }
    } catch (...) {
        publiclib::ReportException("local connection");
        Close();
    }
}

auto Connection::Then(Step step) {
    return [self = shared_from_this(), step](error_code error = {}) { error ? self->Close() : self->Run(step); };
}

void Connection::Yield(Step step) {
    boost::asio::post(m_socket.get_executor(), Then(step));
}

void Connection::Greet() {
    error_code ignored;  // a player that has gone already is noticed by the first read
    const tcp::endpoint remote = m_socket.remote_endpoint(ignored);
    m_remote = remote.address().to_string() + ":" + std::to_string(remote.port());
    publiclib::Print("MG_EV_ACCEPT nc:%p ev:%d sock:%d remote %s\n", static_cast<void*>(this), kAcceptEvent,
                     Descriptor(), m_remote.c_str());

    m_socket.set_option(tcp::no_delay(true), ignored);
    m_socket.non_blocking(true);
    m_idleSince = m_movedAt = publiclib::Tick::GetUpTimeMS();
    Receive();
}

void Connection::ReadRequest() {
    if (const auto request = m_reader.Next()) {
        Answer(*request);
    } else if (m_reader.HasFailed()) {
        Close();
    } else {
        Receive();
    }
}

void Connection::Receive() {
    const std::span<char> room = m_reader.Room();
    m_socket.async_read_some(boost::asio::buffer(room.data(), room.size()),
                             [this, next = Then(&Connection::ReadRequest)](error_code error, size_t count) {
                                 m_reader.Commit(count);
                                 if (count > 0) {
                                     m_movedAt = publiclib::Tick::GetUpTimeMS();
                                 }
                                 next(error);
                             });
}

void Connection::Answer(const Request& request) {
    m_owner.OnRequest();
    m_hasAsked = true;
    m_idleSince.reset();
    m_movedAt = publiclib::Tick::GetUpTimeMS();
    m_reply = StartReply(request, this);
    if (!m_reply) {
        Close();
        return;
    }
    m_keepAlive = request.keepAlive;
    m_hasBegun = false;
    m_progress = Progress::More;
    m_retryDelay.Reset();
    Pump();
}

void Connection::Pump() {
    size_t bytesThisTurn = 0;
    while (Flush()) {
        switch (m_progress) {
            case Progress::More:
                break;
            case Progress::Waiting:
                m_out.Release();  // nothing is being sent
                m_timer.expires_after(m_retryDelay.Next());
                m_timer.async_wait(Then(&Connection::AskAgain));
                return;
            case Progress::Complete:
                m_out.Release();
                m_idleSince = m_movedAt = publiclib::Tick::GetUpTimeMS();
                m_keepAlive ? Yield(&Connection::ReadRequest) : LetGo();
                return;
            case Progress::Broken:
                Close();
                return;
        }
        if (bytesThisTurn >= kBytesPerTurn) {
            Yield(&Connection::Pump);
            return;
        }

        m_progress = m_reply->Fill(m_out);
        if (m_progress == Progress::Complete || m_progress == Progress::Broken) {
            m_reply.reset();
        }
        if (!m_out.IsEmpty()) {
            m_hasBegun = true;
            m_retryDelay.Reset();
            bytesThisTurn += m_out.Pending().size();
        }
    }
}

// True when the send buffer has drained. Otherwise the connection is closed, or Pump runs again when there is room.
bool Connection::Flush() {
    if (m_out.IsEmpty()) {
        return true;
    }
    LookAtUnsent(publiclib::Tick::GetUpTimeMS());
    error_code error;
    m_out.Consume(m_socket.write_some(boost::asio::buffer(m_out.Pending()), error));
    // What the system sends at once goes into room that the player had made before: no sign that it reads now.
    m_unsent = UnsentBytes();
    if (error && error != boost::asio::error::would_block) {
        Close();
        return false;
    }
    if (!m_out.IsEmpty()) {
        m_socket.async_wait(tcp::socket::wait_write, Then(&Connection::Pump));
        return false;
    }
    return true;
}

// The player sees the end of the reply at once. The connection itself is kept, counted like any other, until the
// player has every byte: let go earlier, the system would go on holding what a player that never reads has not
// taken, for minutes and beyond every limit of ours, and would drop it in the end from a player that has only paused.
void Connection::LetGo() {
    if (!m_hasEnded) {
        m_hasEnded = true;
        error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_send, ignored);
        m_retryDelay.Reset();
    }
    tcp_info info{};
    socklen_t length = sizeof info;
    const bool isGone = ::getsockopt(Descriptor(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
                        info.tcpi_state == TCP_CLOSE;  // reset, or given up on by the system
    if (isGone || QueuedBytes() == 0) {
        Close();
        return;
    }
    m_timer.expires_after(m_retryDelay.Next());
    m_timer.async_wait(Then(&Connection::LetGo));
}

void Connection::AskAgain() {
    if (HasHungUp()) {
        Close();
        return;
    }
    m_progress = Progress::More;
    Pump();
}

// While a request waits for the engine, the end of the player's stream means that the player gave up, as a reset
// does; both show even behind pipelined requests that are still unread. A player that has gone with a plain close
// would otherwise go on asking for its segment until it came. A reply that is there at once is still sent to a
// client that has only stopped sending.
bool Connection::HasHungUp() {
    pollfd watched{.fd = Descriptor(), .events = POLLRDHUP, .revents = 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLERR | POLLHUP)) != 0;
}

}  // namespace localproxy
