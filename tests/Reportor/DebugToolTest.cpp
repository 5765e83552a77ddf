#include <gmock/gmock.h>

#include "Reportor/DebugTool.h"
#include "publiclib/Text.h"
#include "publiclib/Tick.h"
#include "testbed/DebugListener.h"
#include "tests/support/Network.h"

namespace vexp2p {
namespace {

using support::Internet;
using support::Namespace;
using support::WaitUntil;

TEST(DebugTool, FindsTheToolByBroadcastAndLinksAgainAfterEveryBreak) {
    REQUIRE_NAMESPACES();
    Internet network;
    const Namespace& device = network.AddDevice(Internet::Nat::None).host;
    const Namespace::Scope atTheTool(network.Services());
    testbed::DebugListener listener;
    const Namespace::Scope atTheDevice(device);
    device.Shell("echo 4096 4096 4096 > /proc/sys/net/ipv4/tcp_wmem");  // so that a long record does not fit

    DebugTool tool;
    const DebugInfo::PieceInfo info{"text", {{"7", 2048, 1.5F, {4, 8}, true}}};
    const auto pushUntil = [&](int links) {
        const size_t before = listener.Pushes().size();
        return WaitUntil([&] {
            tool.SendPieceInfo(info);
            return listener.CountLinks() >= links && listener.Pushes().size() > before;
        });
    };
    ASSERT_TRUE(pushUntil(1));
    EXPECT_EQ(vorl::Encode(listener.Pushes().at(0)), vorl::Encode(info));

    int links = listener.CountLinks();
    listener.CloseLink();
    EXPECT_TRUE(pushUntil(links + 1));

    links = listener.CountLinks();
    tool.SendPieceInfo({std::string(2 << 20, 'x')});
    EXPECT_TRUE(pushUntil(links + 1)) << "a record that did not fit leaves the old link out of step";
}

TEST(DebugTool, SaysHelloEveryFiveSecondsAndOnlyWithALocalAddress) {
    REQUIRE_NAMESPACES();
    const Namespace device;
    const Namespace::Scope inside(device);
    // With a default route even a hello to 0.0.0.255 would leave.
    device.Shell(R"(
        ip link add eth0 up type veth peer name wlan0; ip link set wlan0 up
        ip address add 192.168.1.2/24 dev eth0; ip route add default dev eth0)");
    const auto countSent = [] {
        return publiclib::ToInt(support::Run({"awk", "/^Udp: [0-9]/ { print $5 }", "/proc/self/net/snmp"}));
    };

    DebugTool tool;
    EXPECT_FALSE(tool.IsConnected());
    EXPECT_EQ(countSent(), 0);

    device.Shell("ip address add 192.168.2.2/24 broadcast + dev wlan0");
    for (int hellos = 1; hellos <= 2; ++hellos) {
        publiclib::Tick::Advance(5001);
        for (int i = 0; i < 100; ++i) {
            EXPECT_FALSE(tool.IsConnected());
        }
        EXPECT_EQ(countSent(), hellos);
    }
}

}  // namespace
}  // namespace vexp2p
