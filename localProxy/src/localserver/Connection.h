#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "localProxy/src/localserver/RequestReader.h"
#include "localProxy/src/localserver/RetryDelay.h"
#include "localProxy/src/localserver/SendBuffer.h"
#include "localProxy/src/localserver/handler/Reply.h"

namespace localproxy {

// One player connection: reads a request, drives its reply to the end, and only then reads the next. It always waits
// for exactly one thing: more of the request, room in the socket, the retry delay or its next turn. Server thread only.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    class Owner {
    public:
        virtual void OnRequest() = 0;
        virtual void OnClosed(const std::shared_ptr<Connection>& connection) = 0;

    protected:
        ~Owner() = default;
    };

    Connection(boost::asio::ip::tcp::socket socket, Owner& owner);

    void Start();

    // At once, whatever is still unsent. An unfinished reply is abandoned.
    void Close() noexcept;
    // Closes with a reset, so that neither end keeps what was still on its way: the connection makes room for another.
    void Evict() noexcept;

    int Descriptor() { return m_socket.native_handle(); }
    const std::string& Remote() const { return m_remote; }
    size_t BufferBytes() const { return RequestReader::kMaxRequestSize + m_out.AllocatedBytes(); }

    // Since when, in uptime milliseconds, the connection has waited for a whole request: since it opened, or since
    // the player has had all of its last reply. Nothing while a request is being answered, however long that waits
    // for the engine; part of a request is no request. Bytes of the reply that the player has not taken yet from the
    // system's queue start the time again at `now`, so that a paused player is never idle.
    std::optional<uint64_t> IdleSince(uint64_t now);

    // How recently, in uptime milliseconds, the player has kept up: the last time it sent a byte or took one from the
    // system's queue (the connection's opening counts), and then that last time again; but now first, while a player
    // that has asked for something holds every byte that was sent to it. The connection that compares lowest is the
    // one to make room. `now` is the time of this look.
    std::pair<uint64_t, uint64_t> LastHeard(uint64_t now);

private:
    using Step = void (Connection::*)();

    // Runs `step` unless the connection has been closed; an exception closes it.
    void Run(Step step) noexcept;
    // The completion handler of a wait: runs `step`, or closes the connection if the wait failed.
    auto Then(Step step);
    // Runs `step` after the other connections have had their turn.
    void Yield(Step step);

    void Greet();
    void ReadRequest();
    void Receive();
    void Answer(const Request& request);
    void Pump();
    bool Flush();
    void AskAgain();
    void LetGo();
    bool HasHungUp();
    void CloseSocket(bool reset) noexcept;
    // The bytes in the system's send queue of the socket, noting as heard a player that has taken some since the last
    // look.
    size_t LookAtQueue(uint64_t now);

    boost::asio::ip::tcp::socket m_socket;
    boost::asio::steady_timer m_timer;
    Owner& m_owner;
    std::string m_remote;
    RequestReader m_reader;
    SendBuffer m_out;

    std::unique_ptr<Reply> m_reply;  // set until all of it has been put into m_out
    Progress m_progress = Progress::Complete;
    bool m_keepAlive = false;
    bool m_hasAsked = false;
    bool m_hasEnded = false;  // the last reply of a connection that is not kept alive has gone out
    RetryDelay m_retryDelay;
    std::optional<uint64_t> m_idleSince;
    uint64_t m_lastHeard = 0;
    size_t m_queued = 0;        // in the system's send queue at the last look
    size_t m_writtenSince = 0;  // into it since then
};

}  // namespace localproxy
