/*
 * Checks how names become addresses: the HTTP DNS service is asked first, the system resolver
 * stands in when the service has no usable answer, and answers as well as failures are remembered
 * for a while. Local HTTP servers play the service and count its requests, which shows whether an
 * answer came from the cache. The service gives addresses other than the hosts file's, so the
 * result tells who answered. Tests with a failing or silent name server run in a network namespace
 * of their own. Expiry and pauses are reached by advancing the Tick clock.
 */
#include <gmock/gmock.h>

#include "Utils/DNS.h"
#include "Utils/Logger.h"
#include "publiclib/Tick.h"
#include "testbed/ScriptedHttpServer.h"
#include "tests/support/NameServer.h"
#include "tests/support/Network.h"
#include "tests/support/Support.h"

namespace vexp2p {
namespace {

using support::kLoopback;
using testbed::HttpExchange;

constexpr int kPatienceMs = 30000;

TEST(Dns, ReadsAReplyBody) {
    // Entries that are blank or no address are skipped, and the number after the comma is the time
    // to live, 0 if there is none. Addresses are in host order, with the first part in the highest
    // byte.
    const auto reply = Dns::ParseDNSResult(";nonsense;10.0.0.1;;10.0.0.2,600");
    EXPECT_THAT(reply.addresses, testing::ElementsAre(0x0A000001, 0x0A000002));
    EXPECT_EQ(reply.ttl, 600);
    EXPECT_EQ(Dns::ParseDNSResult("10.0.0.1").ttl, 0);
    EXPECT_EQ(Dns::HostIpToString(0xC0A80102), "192.168.1.2");
    // The same address in network order: on a little-endian machine its first part, 192 (0xC0), is
    // the lowest byte.
    EXPECT_EQ(Dns::NetworkIpToString(0x0201A8C0), "192.168.1.2");
}

TEST(Dns, KeepsAnAnswerForThreeQuartersOfItsTtl) {
    testbed::ScriptedHttpServer server(
        [](HttpExchange& http) { http.Reply(200, http.request.index == 0 ? "127.0.0.2;127.0.0.9,600" : "127.0.0.3"); });
    Dns dns;
    dns.SetHttpDnsServer(server.Address());
    // A dotted address is answered directly, and a name with a line break is refused before it can
    // add lines to the request. Neither reaches the service, as the first request it sees is the
    // one for localhost.
    EXPECT_EQ(dns.Domain2IP("127.0.0.7"), kLoopback + 6);
    EXPECT_EQ(dns.Domain2IP("a\r\nb"), std::nullopt);
    EXPECT_EQ(dns.Domain2IP("localhost", true, kPatienceMs), kLoopback + 1);
    EXPECT_EQ(server.Requests().at(0).head,
              "GET /d?dn=localhost&ttl=1 HTTP/1.1\r\nAccept: */*\r\nContent-Type: application/x-www-form-urlencoded\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\nPragma: no-cache\r\n\r\n");
    // Three quarters of 600 s are 450 s. After 400 s the first answer still holds; 51 s later, at
    // 451 s, the service is asked again and its second reply counts.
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
    // The closing & keeps host1 from also matching host10.
    const auto asked = [&](size_t name) { return server.CountRequests("dn=host" + std::to_string(name) + "&"); };

    for (size_t name = 0; name < Dns::kMaxCachedNames; ++name) {
        ASSERT_EQ(resolve(name), kLoopback + 1);
    }
    // Using host0 again makes host1 the oldest, so host1 is the one dropped below.
    resolve(0);
    resolve(Dns::kMaxCachedNames);  // one too many: the name used least recently goes
    resolve(0);
    resolve(1);
    EXPECT_EQ(asked(0), 1);
    EXPECT_EQ(asked(1), 2);
    // One request for each name that fills the cache, one for the extra name and one for host1,
    // which had to be asked for again.
    EXPECT_EQ(server.CountRequests(), static_cast<int>(Dns::kMaxCachedNames) + 2);
}

TEST(Dns, AsksTheSystemWhenTheServiceGivesNoAddressButNotWhenItIsUnreachable) {
    Logger::SetLogFunc(support::CaptureLog);
    Dns dns;
    EXPECT_EQ(dns.Domain2IP("localhost"), kLoopback) << "with no server set";

    // The replies all contain an address that would give kLoopback + 1 if it were used: under an
    // error code, in a body too long for the buffer, and in a body cut short. The cut one matters
    // because the first 9 of its 10 characters read as a valid address themselves.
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
    // A service that accepts the request but never answers uses up the 200 ms, and then the system
    // is asked.
    EXPECT_EQ(dns.Domain2IP("localhost", true, 200), kLoopback);

    const support::RefusingPort nobody;
    dns.SetHttpDnsServer(nobody.Address());
    // A refused connection ends the lookup without an address; with false as the second argument
    // the same name gets the system's answer.
    EXPECT_EQ(dns.Domain2IP("localhost"), std::nullopt);
    EXPECT_EQ(dns.Domain2IP("localhost", false), kLoopback);
}

TEST(Dns, GivesUpOnAServiceThatDripsBytes) {
    Logger::SetLogFunc(support::CaptureLog);
    const testbed::ScriptedHttpServer server([](HttpExchange& http) {
        http.WaitUntil([&] {
            // Each byte arrives 20 s after the one before, within the limit of 30 s, so a timeout
            // that began anew with each byte would never strike. Measured over the whole reply,
            // the second byte at 40 s is too late.
            publiclib::Tick::Advance(kPatienceMs * 2 / 3);
            http.Send("H");
            // Returning false keeps the loop going, so another byte follows.
            return false;
        });
    });
    Dns dns;
    dns.SetHttpDnsServer(server.Address());
    EXPECT_EQ(dns.Domain2IP("localhost", true, kPatienceMs), kLoopback);
    EXPECT_EQ(support::CountLogLines("recv timeout !!!"), 1);
}

TEST(FailedNames, PauseEachNameFromItsFailure) {
    constexpr uint64_t kPause = 10000;
    // Room for two names, each paused for 10 s from its own failure: a from 1000 to 10999 and b
    // from 5000 to 14999. At exactly 11000 and 15000 they may be asked again.
    FailedNames failed(2, kPause);
    failed.Remember("a", 1000);
    failed.Remember("b", 5000);
    const struct {
        const char* name;
        uint64_t nowMs;
        bool isPaused;
    } cases[] = {
        {"a", 1000, true},  {"a", 10999, true},  {"a", 11000, false},
        {"b", 14999, true}, {"b", 15000, false}, {"c", 1000, false},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(failed.IsPaused(one.name, one.nowMs), one.isPaused) << one.name << " at " << one.nowMs;
    }
    failed.Remember("c", 20000);  // a third: "a", the one used least recently, goes
    // Time 1000 lies within the pause of a, so only its removal can make this false.
    EXPECT_FALSE(failed.IsPaused("a", 1000));
    EXPECT_TRUE(failed.IsPaused("c", 20000));
    failed.Clear();
    EXPECT_FALSE(failed.IsPaused("c", 20000));
    failed.Remember("c", 20000);
    EXPECT_TRUE(failed.IsPaused("c", 20000));
}

// The HTTP DNS service answers what must be refused and the system has no such name: the service is asked again, and
// the system resolver too, only after the pause.
TEST(Dns, AsksAgainForANameThatFailedOnlyAfterAPause) {
    REQUIRE_NAMESPACES();
    const support::Namespace network;
    // The name server and the HTTP server are created after entering the namespace, so they listen
    // inside it, and they are destroyed before the scope is left.
    const support::Namespace::Scope inside(network);
    const support::NameServer nameServer(support::NameServer::Kind::Absent);
    testbed::ScriptedHttpServer server([](HttpExchange& http) { http.Reply(200, std::string(5000, ';')); });
    Logger::SetLogFunc(support::CaptureLog);
    Dns dns;
    dns.SetHttpDnsServer(server.Address());

    // The third step ends 1 ms before the pause is over and the fourth exactly at its end. The
    // calls turned away in between do not prolong it. The second failure starts a new pause, which
    // two halves use up.
    const struct {
        int advanceMs;
        int requests;
    } steps[] = {{0, 1},
                 {1, 1},
                 {Dns::kFailurePauseMs - 2, 1},
                 {1, 2},
                 {Dns::kFailurePauseMs / 2, 2},
                 {Dns::kFailurePauseMs / 2, 3}};
    for (const auto& step : steps) {
        publiclib::Tick::Advance(step.advanceMs);
        EXPECT_EQ(dns.Domain2IP("nosuch.example"), std::nullopt);
        EXPECT_EQ(server.CountRequests(), step.requests) << "after " << step.advanceMs << " ms more";
    }
    EXPECT_EQ(support::CountLogLines("getaddrinfo failed !!!"), 3);
    // Of the six calls three were asked and three turned away.
    EXPECT_EQ(support::CountLogLines("dns of nosuch.example failed a moment ago, not asked again yet"), 3);

    EXPECT_EQ(dns.Domain2IP("localhost"), kLoopback) << "another name";
    // Setting the server forgets the failures, even if the address is the same. The count is
    // limited to this name because localhost has asked the service too.
    dns.SetHttpDnsServer(server.Address());
    EXPECT_EQ(dns.Domain2IP("nosuch.example"), std::nullopt);
    EXPECT_EQ(server.CountRequests("dn=nosuch.example&"), 4) << "a new server is asked at once";
}

// The system resolver gets its time limit, and its late answer goes to nobody: the caller has failed already.
TEST(Dns, StopsWaitingForASilentNameServerAtTheLimit) {
    REQUIRE_NAMESPACES();
    const support::Namespace network;
    const support::Namespace::Scope inside(network);
    const support::NameServer nameServer(support::NameServer::Kind::Silent);
    Logger::SetLogFunc(support::CaptureLog);
    Dns dns;
    dns.SetHttpDnsServer({});
    constexpr int kLimitMs = 300;
    EXPECT_EQ(dns.Domain2IP("silent.example", true, kLimitMs), std::nullopt);
    EXPECT_EQ(support::CountLogLines("getaddrinfo of silent.example gave no answer within 300 ms"), 1);
    // This call falls into the pause after the first failure, so it returns without waiting for
    // the resolver.
    EXPECT_EQ(dns.Domain2IP("silent.example", true, kLimitMs), std::nullopt);
    EXPECT_EQ(support::CountLogLines("not asked again yet"), 1);

    // The first lookup still waits for its name server: a new caller waits for that one, not for one of its own.
    publiclib::Tick::Advance(Dns::kFailurePauseMs);
    EXPECT_EQ(dns.Domain2IP("silent.example", true, kLimitMs), std::nullopt);
    EXPECT_EQ(support::CountLogLines("gave no answer within 300 ms"), 2);

    EXPECT_EQ(dns.Domain2IP("localhost", true, kLimitMs), kLoopback) << "the hosts file answers beside it";

    // Each name has one lookup at most, and a few at most run at once.
    for (size_t name = 0; name <= Dns::kMaxSystemLookups; ++name) {
        EXPECT_EQ(dns.Domain2IP("silent" + std::to_string(name) + ".example", true, 1), std::nullopt);
    }
    EXPECT_EQ(support::CountLogLines("lookups under way"), 2);
}

}  // namespace
}  // namespace vexp2p
