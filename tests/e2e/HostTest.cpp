// Two hosts, written in C against the shared library, find each other and talk on the engine's login and socket.
#include <gtest/gtest.h>

#include "publiclib/Text.h"
#include "testbed/Services.h"
#include "tests/support/Process.h"

namespace {

using publiclib::Format;
using support::kLoopback;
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

}  // namespace
