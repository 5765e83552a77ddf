// Two hosts, written in C against the shared library, find each other and talk on the engine's login and socket.
#include <gtest/gtest.h>

#include "protocol/PeerProtocol.h"
#include "publiclib/Text.h"
#include "testbed/Services.h"
#include "tests/support/Process.h"
#include "tests/support/Support.h"

namespace {

using publiclib::Endpoint;
using publiclib::Format;
using support::kLoopback;
using support::UdpPeer;
using support::WaitUntil;

// A running HostProgram.c.
class Host {
public:
    // Waits until the tracker has heard of its punch server, which is the last step of going online.
    Host(const testbed::Services& services, const std::string& guid)
        : m_process({HOST_PROGRAM, testbed::SettingsJson({services.Settings(), R"("GUID":")" + guid + '"'})}) {
        EXPECT_TRUE(WaitUntil([&] {
            for (const testbed::Tracker::Session& session : services.VodTracker().Sessions()) {
                if (session.guid == guid && session.seed.punch.port != 0) {
                    m_seed = session.seed;
                }
            }
            return m_seed.uin != 0;
        }));
    }

    // As the tracker has them.
    long long Uin() const { return m_seed.uin; }
    unsigned Port() const { return m_seed.outer.port; }

    testing::AssertionResult Prints(const std::string& line) const {
        const auto isThere = [&] { return ("\n" + m_process.Output()).find("\n" + line + "\n") != std::string::npos; };
        return WaitUntil(isThere) ? testing::AssertionSuccess()
                                  : testing::AssertionFailure() << "no \"" << line << "\" in:\n"
                                                                << m_process.Output() << m_process.Errors();
    }

    testing::AssertionResult Answers(const std::string& command, const std::string& line) const {
        m_process.Write(command + "\n");
        return Prints(line);
    }

    void ExpectToQuit() {
        m_process.CloseInput();
        EXPECT_EQ(m_process.Wait(), 0) << m_process.Errors();
    }

private:
    support::Process m_process;
    p2p_server::SeedInfo m_seed;
};

TEST(Hosts, FindPunchAndGreetEachOtherThroughTheElevenFunctions) {
    const testbed::Services services;
    const testbed::Tracker& tracker = services.VodTracker();
    const unsigned punchPort = services.Punch().Address().port;
    Host holder(services, "holder");
    Host seeker(services, "seeker");
    ASSERT_TRUE(holder.Answers(
        "who", Format("%lld at %u %u local port %u", holder.Uin(), kLoopback, holder.Port(), holder.Port())));

    EXPECT_TRUE(holder.Answers("hold 4000000000", "hold: 0"));
    ASSERT_TRUE(WaitUntil([&] { return tracker.CountHolders("4000000000") == 1; }));
    EXPECT_TRUE(seeker.Answers("query 4000000000", "query: 0"));
    EXPECT_TRUE(seeker.Prints(Format("seed 1 of 1 for 4000000000: %lld nat 5 at %u %u inner port %u punch %u %u",
                                     holder.Uin(), kLoopback, holder.Port(), holder.Port(), kLoopback, punchPort)));

    EXPECT_TRUE(seeker.Answers("punch type 5", "punch type: 1"));
    EXPECT_TRUE(seeker.Answers(Format("relay 77 %lld %u %u", holder.Uin(), kLoopback, punchPort), "relay: 0"));
    EXPECT_TRUE(holder.Prints(
        Format("relay request 77 for %u from %u %u", static_cast<uint32_t>(holder.Uin()), kLoopback, seeker.Port())));
    EXPECT_TRUE(seeker.Prints("relay answer 77 result 0"));

    EXPECT_TRUE(seeker.Answers(Format("send %u %u", kLoopback, holder.Port()), "send: 9"));
    EXPECT_TRUE(holder.Prints(Format("datagram greetings from %u %u", kLoopback, seeker.Port())));

    EXPECT_TRUE(holder.Answers("drop 4000000000", "drop: 0"));
    EXPECT_TRUE(WaitUntil([&] { return tracker.CountHolders("4000000000") == 0; }));
    holder.ExpectToQuit();
    seeker.ExpectToQuit();
    EXPECT_TRUE(WaitUntil([&] { return tracker.Sessions().empty() && services.Punch().Clients().empty(); }));
}

// A relay request makes its target send hellos to whatever address it names, so only the target's own punch server may
// make one. Naming another server, as a seed or the host does, lets only its relay answers in.
TEST(Hosts, SendHellosOnlyWhenTheirOwnPunchServerAsks) {
    using vexp2p::PunchProtocol::Command;
    using vexp2p::PunchProtocol::RelayDataReq;
    using vexp2p::PunchProtocol::RelayDataRsp;
    const testbed::Services services;
    Host holder(services, "holder");
    const UdpPeer stranger;
    const UdpPeer thirdParty;
    const UdpPeer requester;
    const auto relayRequest = [&](Command command, int requestId, Endpoint hellosTo) {
        return vorl::Encode(RelayDataReq{.head = {.command = command},
                                         .requestId = requestId,
                                         .targetUin = static_cast<uint32_t>(holder.Uin()),
                                         .requesterIp = "127.0.0.1",
                                         .requesterPort = hellosTo.port});
    };

    ASSERT_TRUE(holder.Answers(Format("relay 5 42 %u %u", kLoopback, stranger.Address().port), "relay: 0"));
    const auto asked = stranger.Receive();
    ASSERT_TRUE(asked);
    for (int i = 0; i < 10; ++i) {
        stranger.Send(
            relayRequest(i % 2 == 0 ? Command::ForwardedRelayReq : Command::RelayReq, 66, thirdParty.Address()),
            asked->from);
    }

    // The engine takes datagrams in their order, so by the time this is answered it has dealt with the stranger's.
    requester.Send(relayRequest(Command::RelayReq, 77, requester.Address()), services.Punch().Address());
    bool answered = false;
    bool greeted = false;
    while (!answered || !greeted) {
        const auto datagram = requester.Receive();
        ASSERT_TRUE(datagram) << "answered " << answered << ", greeted " << greeted;
        if (datagram->from == services.Punch().Address()) {
            answered = answered || vorl::DecodeOrThrow<RelayDataRsp>(datagram->bytes).requestId == 77;
        } else {
            const auto hello = vorl::DecodeOrThrow<PeerProtocol::HelloRsp>(datagram->bytes);
            greeted = greeted || (hello.head.channelId == 77 && hello.head.peerId == holder.Uin());
        }
    }
    EXPECT_FALSE(thirdParty.Receive(std::chrono::milliseconds(0)));
    EXPECT_EQ(services.Punch().CountReceived(Command::ForwardedRelayRsp), 1);
    holder.ExpectToQuit();
}

}  // namespace
