#include "localProxy/src/localserver/LocalServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cinttypes>
#include <csignal>
#include <optional>
#include <set>
#include <vector>

#include "localProxy/src/localserver/Connection.h"
#include "localProxy/src/localserver/RequestRate.h"
#include "publiclib/Console.h"
#include "publiclib/Numbers.h"
#include "publiclib/Thread.h"
#include "publiclib/Tick.h"

namespace localproxy {
namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;

constexpr int kOneThread = 1;
constexpr int kSocketFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;
constexpr std::chrono::seconds kHousekeepingInterval{1};
constexpr int64_t kStatusIntervalSeconds = 10;

// Asio neither opens nor accepts sockets as close-on-exec, so both are done here and the result is handed to it.
template <class Socket>
bool Adopt(Socket& socket, int descriptor) {
    error_code error;
    socket.assign(tcp::v4(), descriptor, error);
    if (error) {
        ::close(descriptor);
    }
    return !error;
}

// The sockets never raise it, but standard output may be a pipe that nobody reads any more.
void BlockSigpipe() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

class AsioServer final : public LocalServer, private Connection::Owner {
public:
    ~AsioServer() override {
        m_thread.Stop();
        m_io.stop();
        m_thread.Join();
    }

    bool Listen(uint16_t port) {
        const int descriptor = ::socket(AF_INET, SOCK_STREAM | kSocketFlags, 0);
        if (descriptor < 0 || !Adopt(m_listener, descriptor)) {
            return false;
        }
        error_code error;
        m_listener.bind({boost::asio::ip::address_v4::loopback(), port}, error);
        if (!error) {
            m_listener.listen(tcp::acceptor::max_listen_connections, error);
        }
        return !error;
    }

    bool Start() override {
        AwaitPlayer();
        AwaitHousekeeping(std::chrono::seconds::zero());
        return m_thread.Start();
    }

    int GetRequestSpeed() const override { return m_requestSpeed; }

private:
    void Run() {
        BlockSigpipe();
        while (!m_thread.IsStop()) {
            publiclib::RunGuarded("local server", [this] { m_io.run(); });
        }
        for (const auto& connection : std::exchange(m_connections, {})) {
            connection->Close();
        }
    }

    void AwaitPlayer() {
        m_listener.async_wait(tcp::acceptor::wait_read, [this](error_code) { Accept(); });
    }

    void Accept() {
        const int descriptor = ::accept4(m_listener.native_handle(), nullptr, nullptr, kSocketFlags);
        if (descriptor < 0 && errno != EAGAIN) {
            // Out of descriptors, most likely. The listener stays readable, so waiting for it would spin.
            m_acceptPause.expires_after(RetryDelay::kLongest);
            m_acceptPause.async_wait([this](error_code) { Accept(); });
            return;
        }
        AwaitPlayer();

        // Adopted first, so that the socket closes the descriptor whatever happens below, even if memory runs out.
        tcp::socket socket(m_io);
        if (descriptor < 0 || !Adopt(socket, descriptor)) {
            return;
        }
        if (m_connections.size() >= kMaxConnections && !MakeRoom()) {
            return;  // every client is taking its reply; the socket closes as it goes
        }
        const auto connection = std::make_shared<Connection>(std::move(socket), static_cast<Owner&>(*this));
        m_connections.insert(connection);
        connection->Start();
    }

    // False when no connection may go.
    bool MakeRoom() {
        const uint64_t now = publiclib::Tick::GetUpTimeMS();
        std::vector<std::shared_ptr<Connection>> held(m_connections.begin(), m_connections.end());
        std::vector<eviction::Standing> standings;
        standings.reserve(held.size());
        for (const auto& connection : held) {
            standings.push_back(connection->Standing(now));
        }
        const std::optional<size_t> chosen = eviction::Choose(standings, now);
        if (chosen) {
            held[*chosen]->Evict();  // which takes it out of m_connections
        }
        return chosen.has_value();
    }

    void AwaitHousekeeping(std::chrono::seconds delay) {
        m_housekeeping.expires_after(delay);
        m_housekeeping.async_wait([this](error_code) { DoHousekeeping(); });
    }

    void DoHousekeeping() {
        AwaitHousekeeping(kHousekeepingInterval);
        const int64_t now = publiclib::Tick::GetWallTime();
        if (!m_lastStatus || now - *m_lastStatus >= kStatusIntervalSeconds) {
            m_lastStatus = now;
            PrintStatus(now);
        }
        m_rate.Update(now);
        m_requestSpeed = m_rate.Mean();
        CloseIdleConnections(publiclib::Tick::GetUpTimeMS());
    }

    void CloseIdleConnections(uint64_t now) {
        std::vector<std::shared_ptr<Connection>> idle;
        std::ranges::copy_if(m_connections, std::back_inserter(idle), [now](const auto& connection) {
            const std::optional<uint64_t> since = connection->IdleSince(now);
            return since && now - *since >= static_cast<uint64_t>(std::chrono::milliseconds(kIdleTimeout).count());
        });
        for (const auto& connection : idle) {
            connection->Close();  // which takes it out of m_connections
        }
    }

    void PrintStatus(int64_t now) {
        constexpr char kRow[] = "%7" PRId64 ": ls_update conn:%p sock:%d remote:%s %s\n";
        size_t memory = 0;
        for (const auto& connection : m_connections) {
            publiclib::Print(kRow, now, static_cast<void*>(connection.get()), connection->Descriptor(),
                             connection->Remote().c_str(), "client");
            memory += connection->BufferBytes();
        }
        publiclib::Print(kRow, now, static_cast<void*>(&m_listener), m_listener.native_handle(), "0.0.0.0:0", "listen");
        publiclib::Print("total_conn %zu mem:%zuKB\n", m_connections.size() + 1, memory / publiclib::kKiB);
    }

    void OnRequest() override { m_rate.Count(); }
    void OnClosed(const std::shared_ptr<Connection>& connection) override { m_connections.erase(connection); }

    boost::asio::io_context m_io{kOneThread};
    tcp::acceptor m_listener{m_io};
    boost::asio::steady_timer m_acceptPause{m_io};
    boost::asio::steady_timer m_housekeeping{m_io};
    std::set<std::shared_ptr<Connection>> m_connections;
    std::optional<int64_t> m_lastStatus;
    RequestRate m_rate;
    std::atomic<int> m_requestSpeed = 0;
    publiclib::ThreadT<AsioServer> m_thread{"dvx-server", this, &AsioServer::Run};
};

}  // namespace

std::unique_ptr<LocalServer> LocalServer::Create(uint16_t port) {
    try {
        auto server = std::make_unique<AsioServer>();
        return server->Listen(port) ? std::move(server) : nullptr;
    } catch (const std::exception&) {
        return nullptr;  // no descriptors or no memory for the event loop
    }
}

}  // namespace localproxy
