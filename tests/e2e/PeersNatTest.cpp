// Whole engines behind the kernel's NATs.
#include <optional>

#include "Global/Types.h"
#include "tests/e2e/Trade.h"
#include "tests/harness/Nginx.h"
#include "tests/support/Network.h"

namespace harness {
namespace {

using support::Internet;
using support::Namespace;
using vexp2p::eNatType;
using Nat = Internet::Nat;
using PunchCommand = testbed::PunchServer::Command;

// An internet with a CDN, a STUN server and the swarm's services.
struct World {
    World() {
        internet.StartStunServer();
        swarm.Publish(clip);
    }

    std::string Settings() const {
        return swarm.ViewerSettings(testbed::JoinSettings({testbed::HostSetting("StunServerHost", Internet::kServiceIp),
                                                           testbed::Setting("PeerServerHeartbeatInterval", 1)}));
    }

    // Waits until the tracker would name the viewer to others with this NAT type.
    testing::AssertionResult Reports(Viewer& viewer, eNatType type) const {
        const auto isKnown = [&] {
            const int64_t uin = viewer.GetPresence().uin;
            return std::ranges::any_of(swarm.VodTracker().Sessions(), [&](const testbed::Tracker::Session& session) {
                return session.seed.uin == uin && session.seed.natType == static_cast<int8_t>(type) &&
                       session.seed.punch == swarm.Punch().Address();
            });
        };
        return support::WaitUntil(isKnown, Swarm::kPatience) ? testing::AssertionSuccess()
                                                             : testing::AssertionFailure() << viewer.Log();
    }

    Internet internet;
    const Namespace::Scope atServices{internet.Services()};
    const support::TempDir root;
    const Clip clip = MakeClip(root.Path(), {.seconds = 40, .kbitPerSecond = 400});
    const Nginx cdn{root.Path(), {.ip = Internet::kServiceIp}};
    const std::string url = cdn.Url("/index.m3u8");
    Swarm swarm{Internet::kServiceIp};
};

class NatType : public testing::TestWithParam<std::pair<Nat, eNatType>> {};

TEST_P(NatType, IsReportedAndAfterARestartKnownWithoutATest) {
    REQUIRE_NAMESPACES();
    const auto [nat, type] = GetParam();
    World world;
    const Internet::Device& device = world.internet.AddDevice(nat);
    const Namespace::Scope atDevice(device.host);
    const support::TempDir files;
    {
        CheckedViewer viewer({.settings = world.Settings(), .cacheDir = files.Path()});
        viewer.Play(world.url);
        ASSERT_TRUE(world.Reports(viewer, type));
        EXPECT_EQ(viewer.GetPresence().local.ip, device.localIp);
        EXPECT_EQ(viewer.GetPresence().real.ip, device.publicIp);
    }
    {
        const Namespace::Scope atServices(world.internet.Services());
        world.swarm.RestartVodTracker();
    }
    device.host.Shell(R"(nft '
        table ip watch { chain outward { type filter hook output priority 0; oifname wlan0 udp dport 8000-8001 counter; }; }')");

    CheckedViewer restarted({.settings = world.Settings(), .cacheDir = files.Path()});
    restarted.Play(world.url);
    EXPECT_TRUE(world.Reports(restarted, type));
    EXPECT_THAT(support::Run({"nft", "list", "ruleset"}), testing::HasSubstr("counter packets 0 "));
}

INSTANTIATE_TEST_SUITE_P(PeersNat, NatType,
                         testing::Values(std::pair(Nat::None, eNatType::Open),
                                         std::pair(Nat::FullCone, eNatType::FullCone),
                                         std::pair(Nat::PortRestricted, eNatType::PortRestrictedCone),
                                         std::pair(Nat::Symmetric, eNatType::Symmetric)));

// A port-restricted seed that holds the clip, and a viewer behind a NAT of the test's choice.
class PeersNat : public testing::Test {
protected:
    void SetUp() override { REQUIRE_NAMESPACES(); }

    // Answers whether the tracker names the seed as port-restricted. Leaves this thread in the viewer's network, where
    // the viewer's player has to be.
    testing::AssertionResult Meet(Nat viewerNat) {
        world.emplace();
        atSeed.emplace(world->internet.AddDevice(Nat::PortRestricted).host);
        seed.emplace(world->Settings());
        atViewer.emplace(world->internet.AddDevice(viewerNat).host);
        viewer.emplace(world->Settings());
        world->swarm.Seed(*seed, world->url, world->clip);
        return world->Reports(*seed, eNatType::PortRestrictedCone);
    }

    // Made in this order, and undone the other way.
    std::optional<World> world;
    std::optional<Namespace::Scope> atSeed;
    std::optional<CheckedViewer> seed;
    std::optional<Namespace::Scope> atViewer;
    std::optional<CheckedViewer> viewer;
};

TEST_F(PeersNat, TwoPortRestrictedViewersMeetThroughThePunchServer) {
    ASSERT_TRUE(Meet(Nat::PortRestricted));
    const Viewer::Task task = viewer->Play(world->url);
    ASSERT_TRUE(GetsBytesFromPeers(*viewer, task, world->clip.Size() / 2));
    EXPECT_GT(world->swarm.Punch().CountReceived(PunchCommand::ForwardedRelayRsp), 0);
    ExpectPlays(*viewer, task, world->clip);
}

TEST_F(PeersNat, ASymmetricViewerOfAPortRestrictedSeedPlaysFromTheCdn) {
    ASSERT_TRUE(Meet(Nat::Symmetric));
    const Viewer::Task task = viewer->Play(world->url);
    ASSERT_TRUE(world->Reports(*viewer, eNatType::Symmetric));
    ASSERT_TRUE(Logs(*viewer, "seed num = 1"));
    ExpectPlays(*viewer, task, world->clip);
    EXPECT_EQ(viewer->GetTraffic(task).p2p, 0);
}

}  // namespace
}  // namespace harness
