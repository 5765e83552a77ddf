#include <gmock/gmock.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "publiclib/SimpleSocket.h"
#include "publiclib/TcpLink.h"
#include "publiclib/Text.h"
#include "publiclib/Tick.h"
#include "publiclib/UdpSession.h"
#include "publiclib/squeue.h"
#include "tests/support/Network.h"

namespace publiclib {
namespace {

using support::kLoopback;
using support::WaitUntil;
using Type = SimpleSocket::Type;

constexpr int kPatienceMs = 30000;

// Notes what happens on another thread, for the test to read in order.
class Diary {
public:
    void Note(std::string entry) { m_entries.push_back(std::move(entry)); }
    bool IsEmpty() const { return m_entries.size() == 0; }

    std::string Next() {
        return WaitUntil([&] { return !IsEmpty(); }) ? *m_entries.pop_front() : "nothing";
    }

private:
    squeue<std::string> m_entries;
};

// Every test runs with descriptors that no fd_set could hold.
class Sockets : public testing::Test {
protected:
    Sockets() {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        while (m_filler.emplace_back(dup(STDERR_FILENO)) && m_filler.back().Get() < FD_SETSIZE) {
        }
    }

private:
    std::vector<Descriptor> m_filler;
};

struct Receiver : Diary {
    void OnData(std::string_view data, Endpoint from) {
        Note(Format("%s from %u", std::string(data).c_str(), from.port));
    }
    void OnError(int err) { Note(Format("error %d", err)); }
    UdpSession<Receiver> session{this, &Receiver::OnData, &Receiver::OnError};
};

class Udp : public Sockets {
protected:
    Udp() {
        EXPECT_TRUE(service->CreateSocket(kLoopback, 0));
        service->Start();
    }
    ~Udp() override { service->Stop(); }

    std::string Send(const support::UdpPeer& peer, const std::string& text) {
        peer.Send(text, {kLoopback, service->GetPort()});
        return Format("%s from %u", text.substr(0, UdpService::kMaxDatagram).c_str(), peer.Address().port);
    }

    UdpService* service = GetInstance<UdpService>();
    support::UdpPeer server;
    support::UdpPeer stranger;
};

TEST_F(Udp, RoutesBySenderWithACatchAll) {
    Receiver own;
    Receiver catchAll;
    own.session.Create(server.Address());
    catchAll.session.Create(kCatchAllKey);
    const std::string fromServer = Send(server, "a");
    const std::string fromStranger = Send(stranger, std::string(5000, 'b'));
    EXPECT_EQ(own.Next(), fromServer);
    EXPECT_EQ(catchAll.Next(), fromStranger);

    EXPECT_EQ(own.session.Send("reply"), 5);
    EXPECT_EQ(server.Receive()->bytes, "reply");
    EXPECT_EQ(catchAll.session.Send("to nobody"), -1);
    EXPECT_EQ(own.session.Send(""), -1);
}

TEST_F(Udp, ASessionRemovesOnlyItsOwnEntry) {
    Receiver catchAll;
    Receiver successor;
    catchAll.session.Create(kCatchAllKey);
    {
        const Receiver neverCreated;
        Receiver predecessor;
        predecessor.session.Create(server.Address());
        successor.session.Create(server.Address());
    }
    std::string sent = Send(server, "a");
    EXPECT_EQ(successor.Next(), sent);

    successor.session.Create(stranger.Address());
    sent = Send(server, "b");
    EXPECT_EQ(catchAll.Next(), sent);
}

TEST_F(Sockets, UdpTellsItsSessionsOfALostSocketAndOpensAnother) {
    REQUIRE_NAMESPACES();
    const support::Namespace empty;
    const support::Namespace::Scope inside(empty);
    auto* service = GetInstance<UdpService>();
    const support::UdpPeer peer;
    Receiver catchAll;
    catchAll.session.Create(kCatchAllKey);

    const int lowestFree = OpenUdpSocket().Get();
    ASSERT_TRUE(service->CreateSocket(kLoopback, 0));
    close(lowestFree);  // as a host does that closes a descriptor twice
    service->Start();
    EXPECT_EQ(catchAll.Next(), Format("error %d", EBADF));
    ASSERT_TRUE(WaitUntil([&] { return service->GetPort() == UdpService::kDefaultPort; }));
    peer.Send("a", {kLoopback, UdpService::kDefaultPort});
    EXPECT_THAT(catchAll.Next(), testing::StartsWith("a from"));
    service->Stop();
}

TEST_F(Sockets, UdpTriesAThousandPorts) {
    REQUIRE_NAMESPACES();
    const support::Namespace empty;
    const support::Namespace::Scope inside(empty);
    std::vector<Descriptor> taken;
    auto* service = GetInstance<UdpService>();
    for (uint16_t port = 1863; port <= 2862; ++port) {
        if (port == 1863 || port == 2862) {
            ASSERT_TRUE(service->CreateSocket(0, UdpService::kDefaultPort));
            EXPECT_EQ(service->GetPort(), port);
            service->Stop();
        }
        ASSERT_TRUE(Bind(taken.emplace_back(OpenUdpSocket()), {0, port}));
    }
    EXPECT_FALSE(service->CreateSocket(0, UdpService::kDefaultPort));
    EXPECT_EQ(service->GetPort(), 0);
}

struct Client : Diary {
    void OnConnect(TcpError err) { Note(Format("connect %d", static_cast<int>(err))); }
    void OnError(TcpError err) { Note(Format("error %d", static_cast<int>(err))); }
    void OnClose(bool byPeer) { Note(byPeer ? "closed by peer" : "closed"); }

    void OnRecv(TcpError err, std::string_view data) {
        if (data == "hang up") {
            link.Close();
        }
        Note(err == TcpError::None ? std::string(data) : Format("recv %d", static_cast<int>(err)));
    }

    TcpLink<Client> link{this, &Client::OnConnect, &Client::OnRecv, &Client::OnError, &Client::OnClose};
};

class Tcp : public Sockets {
protected:
    Tcp() {
        EXPECT_TRUE(Bind(listener, {kLoopback, 0}) && listen(listener.Get(), 0) == 0);
        GetInstance<TcpLayer>()->Start();
    }
    ~Tcp() override { GetInstance<TcpLayer>()->Join(); }

    Descriptor Accept() {
        WaitFor(listener, POLLIN, kPatienceMs);
        return Descriptor(accept(listener.Get(), nullptr, nullptr));
    }

    // Answers the server's end.
    Descriptor Connect(Client& who, int64_t expectedBytes) {
        EXPECT_TRUE(who.link.Create());
        who.link.SetExpectedBytes(expectedBytes);
        EXPECT_EQ(who.link.Connect(GetLocalEndpoint(listener), 0), TcpError::None);
        EXPECT_EQ(who.Next(), "connect 0");
        return Accept();
    }

    static void Write(const Descriptor& socket, std::string_view text) {
        send(socket.Get(), text.data(), text.size(), MSG_NOSIGNAL);
    }

    Descriptor listener = OpenTcpSocket();
    Client client;
};

TEST_F(Tcp, ReadsTheExpectedBytesAndGoesOnWhenArmedAgain) {
    EXPECT_EQ(client.link.Connect(GetLocalEndpoint(listener), 0), TcpError::NoSocket);
    Descriptor server = Connect(client, 5);
    for (const char* text : {"abc", "de"}) {
        Write(server, text);
        EXPECT_EQ(client.Next(), text);
    }
    EXPECT_EQ(client.link.GetState(), TcpState::Complete);

    Write(server, "more");
    client.link.SetExpectedBytes(100);
    EXPECT_EQ(client.link.GetState(), TcpState::Complete);
    client.link.SetRecvTimeout(0);
    EXPECT_EQ(client.Next(), "more");

    shutdown(server.Get(), SHUT_WR);
    EXPECT_EQ(client.Next(), "closed by peer");
    EXPECT_FALSE(client.link.IsConnected());
}

TEST_F(Tcp, ALinkClosedInItsOwnCallbackHearsNoMore) {
    Descriptor server = Connect(client, 100);
    Write(server, "hang up");
    EXPECT_EQ(client.Next(), "hang up");
    Write(server, "more");
    server = Connect(client, 100);
    EXPECT_TRUE(client.IsEmpty());
}

TEST_F(Tcp, SilenceTimesOutOnlyWhileBytesAreExpectedEvenBesideABusySocket) {
    Client busy;
    Client content;
    const Descriptor silentServer = Connect(client, 100);
    const Descriptor busyServer = Connect(busy, INT64_MAX);
    const Descriptor contentServer = Connect(content, 0);
    client.link.SetRecvTimeout(3'600'000);
    content.link.SetRecvTimeout(3'600'000);
    Tick::Advance(3'600'000);
    ASSERT_TRUE(WaitUntil([&] {
        Write(busyServer, "x");
        return !client.IsEmpty();
    }));
    EXPECT_EQ(client.Next(), "recv 4361");
    EXPECT_EQ(client.link.GetState(), TcpState::Idle);
    EXPECT_TRUE(content.IsEmpty());
}

TEST_F(Tcp, ConnectTimesOutAtAFullBacklog) {
    SimpleSocket occupant;
    ASSERT_TRUE(occupant.Create(Type::Stream) && occupant.Connect(GetLocalEndpoint(listener), kPatienceMs));
    WaitFor(listener, POLLIN, kPatienceMs);
    ASSERT_TRUE(client.link.Create());
    ASSERT_EQ(client.link.Connect(GetLocalEndpoint(listener), 50), TcpError::None);
    EXPECT_EQ(client.Next(), "connect 4358");
}

TEST_F(Tcp, ARefusedConnectionConnectsAndThenFails) {
    const support::RefusingPort nobody;
    ASSERT_TRUE(client.link.Create());
    ASSERT_EQ(client.link.Connect(nobody.Address(), 0), TcpError::None);
    EXPECT_EQ(client.Next(), "connect 0");
    EXPECT_EQ(client.Next(), "error 4360");

    SimpleSocket simple;
    EXPECT_FALSE(simple.Create(Type::Stream) && simple.Connect(nobody.Address(), kPatienceMs));
}

TEST_F(Tcp, SendingOnABrokenConnectionFailsWithoutASignal) {
    Connect(client, 100).Close();
    EXPECT_EQ(client.Next(), "error 4360") << "the server's close is a reset";
    EXPECT_EQ(client.link.Send("x"), -1);
    EXPECT_EQ(client.link.GetState(), TcpState::SendFailed);

    SimpleSocket simple;
    ASSERT_TRUE(simple.Create(Type::Stream) && simple.Connect(GetLocalEndpoint(listener), kPatienceMs));
    Accept().Close();
    EXPECT_TRUE(WaitUntil([&] { return simple.Send("x") == 0; }));
    EXPECT_EQ(simple.Send("x"), 0);
}

TEST_F(Tcp, SendGivesUpOnAPeerThatDoesNotRead) {
    const Descriptor server = Connect(client, 100);
    const std::string chunk(1 << 20, 'x');
    int sent = 0;
    do {
        sent = client.link.Send(chunk, 50);
    } while (sent == std::ssize(chunk));
    EXPECT_GE(sent, 0) << "a time-out is a short count, not a failure";
}

TEST_F(Sockets, SimpleDatagramExchange) {
    const support::UdpPeer peer;
    SimpleSocket socket;
    ASSERT_TRUE(socket.Create(Type::Datagram) && socket.Connect({}, 0));
    EXPECT_EQ(socket.SendTo("ping", {kLoopback, 0}), -1);
    EXPECT_EQ(socket.SendTo("ping", peer.Address()), 4);
    EXPECT_FALSE(socket.IsReadable(0));
    peer.Send("pong", peer.Receive()->from);

    std::array<char, 8> buffer{};
    Endpoint from;
    ASSERT_TRUE(socket.IsReadable(kPatienceMs));
    EXPECT_EQ(socket.RecvFrom(buffer, from), 4);
    EXPECT_EQ(from, peer.Address());
}

}  // namespace
}  // namespace publiclib
