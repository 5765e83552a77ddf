#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <string>

#include "localProxy/src/localserver/Eviction.h"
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

    // What the connection does at `now`, for the choice of the one that makes room. Looking notes a client that has
    // taken bytes from the system's queue since the last look.
    eviction::Standing Standing(uint64_t now);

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
    // The bytes in the system's send queue of the socket that the player has not acknowledged.
    size_t QueuedBytes();
    // Those of them not yet sent, because the player's window is shut.
    size_t UnsentBytes();
    // The same, noting a player that has taken some since the last look.
    size_t LookAtUnsent(uint64_t now);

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
    bool m_hasBegun = false;  // bytes of the reply being answered have gone into m_out
    bool m_hasEnded = false;  // the last reply of a connection that is not kept alive has gone out
    RetryDelay m_retryDelay;
    std::optional<uint64_t> m_idleSince;
    uint64_t m_movedAt = 0;             // as eviction::Standing says
    std::optional<uint64_t> m_takenAt;  // likewise
    size_t m_unsent = 0;                // in the system's queue and not yet sent, at the last look
};

}  // namespace localproxy
