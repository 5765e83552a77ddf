#include <gmock/gmock.h>

#include "Utils/DNS.h"
#include "Utils/Logger.h"
#include "publiclib/Tick.h"
#include "testbed/ScriptedHttpServer.h"
#include "tests/support/Support.h"

namespace vexp2p {
namespace {

using support::kLoopback;
using testbed::HttpExchange;

constexpr int kPatienceMs = 30000;

TEST(Dns, ReadsAReplyBody) {
    const auto reply = Dns::ParseDNSResult(";nonsense;10.0.0.1;;10.0.0.2,600");
    EXPECT_THAT(reply.addresses, testing::ElementsAre(0x0A000001, 0x0A000002));
    EXPECT_EQ(reply.ttl, 600);
    EXPECT_EQ(Dns::ParseDNSResult("10.0.0.1").ttl, 0);
    EXPECT_EQ(Dns::HostIpToString(0xC0A80102), "192.168.1.2");
    EXPECT_EQ(Dns::NetworkIpToString(0x0201A8C0), "192.168.1.2");
}

TEST(Dns, KeepsAnAnswerForThreeQuartersOfItsTtl) {
    testbed::ScriptedHttpServer server(
        [](HttpExchange& http) { http.Reply(200, http.request.index == 0 ? "127.0.0.2;127.0.0.9,600" : "127.0.0.3"); });
    Dns dns;
    dns.SetHttpDnsServer(server.Address());
    EXPECT_EQ(dns.Domain2IP("127.0.0.7"), kLoopback + 6);
    EXPECT_EQ(dns.Domain2IP("a\r\nb"), std::nullopt);
    EXPECT_EQ(dns.Domain2IP("localhost", true, kPatienceMs), kLoopback + 1);
    EXPECT_EQ(server.Requests().at(0).head,
              "GET /d?dn=localhost&ttl=1 HTTP/1.1\r\nAccept: */*\r\nContent-Type: application/x-www-form-urlencoded\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\nPragma: no-cache\r\n\r\n");
    publiclib::Tick::Advance(400'000);
    EXPECT_EQ(dns.Domain2IP("localhost", true, kPatienceMs), kLoopback + 1);
    publiclib::Tick::Advance(51'000);
    EXPECT_EQ(dns.Domain2IP("localhost", true, kPatienceMs), kLoopback + 2);
}

TEST(Dns, KeepsOnlyTheNamesUsedMostRecently) {
    testbed::ScriptedHttpServer server([](HttpExchange& http) { http.Reply(200, "127.0.0.2,600"); });
    Dns dns;
    dns.SetHttpDnsServer(server.Address());
    const auto resolve = [&](size_t name) { return dns.Domain2IP("host" + std::to_string(name), true, kPatienceMs); };
    const auto asked = [&](size_t name) { return server.CountRequests("dn=host" + std::to_string(name) + "&"); };

    for (size_t name = 0; name < Dns::kMaxCachedNames; ++name) {
        ASSERT_EQ(resolve(name), kLoopback + 1);
    }
    resolve(0);
    resolve(Dns::kMaxCachedNames);  // one too many: the name used least recently goes
    resolve(0);
    resolve(1);
    EXPECT_EQ(asked(0), 1);
    EXPECT_EQ(asked(1), 2);
    EXPECT_EQ(server.CountRequests(), static_cast<int>(Dns::kMaxCachedNames) + 2);
}

TEST(Dns, AsksTheSystemWhenTheServiceGivesNoAddressButNotWhenItIsUnreachable) {
    Logger::SetLogFunc(support::CaptureLog);
    Dns dns;
    EXPECT_EQ(dns.Domain2IP("localhost"), kLoopback) << "with no server set";

    const testbed::ScriptedHttpServer::Handler useless[] = {
        [](HttpExchange& http) { http.Reply(404, "127.0.0.2"); },
        [](HttpExchange& http) { http.Reply(200, "127.0.0.2" + std::string(4096, ';')); },
        [](HttpExchange& http) { http.ServeCut("127.0.0.22", 9); },
    };
    for (const auto& handler : useless) {
        const testbed::ScriptedHttpServer server(handler);
        dns.SetHttpDnsServer(server.Address());
        EXPECT_EQ(dns.Domain2IP("localhost", true, kPatienceMs), kLoopback);
    }
    EXPECT_EQ(support::CountLogLines("not enough buffer !!!"), 1);

    const testbed::ScriptedHttpServer silent([](HttpExchange&) {});
    dns.SetHttpDnsServer(silent.Address());
    EXPECT_EQ(dns.Domain2IP("localhost", true, 200), kLoopback);

    const support::RefusingPort nobody;
    dns.SetHttpDnsServer(nobody.Address());
    EXPECT_EQ(dns.Domain2IP("localhost"), std::nullopt);
    EXPECT_EQ(dns.Domain2IP("localhost", false), kLoopback);
}

TEST(Dns, GivesUpOnAServiceThatDripsBytes) {
    Logger::SetLogFunc(support::CaptureLog);
    const testbed::ScriptedHttpServer server([](HttpExchange& http) {
        http.WaitUntil([&] {
            publiclib::Tick::Advance(kPatienceMs * 2 / 3);
            http.Send("H");
            return false;
        });
    });
    Dns dns;
    dns.SetHttpDnsServer(server.Address());
    EXPECT_EQ(dns.Domain2IP("localhost", true, kPatienceMs), kLoopback);
    EXPECT_EQ(support::CountLogLines("recv timeout !!!"), 1);
}

}  // namespace
}  // namespace vexp2p
