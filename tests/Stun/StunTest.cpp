/*
 * Checks NAT detection at three levels: the bytes of STUN messages, the rounds of NatTest, and
 * StunHelper with its file of saved results. The NatTest cases need no network, since the test
 * itself plays the server: it takes the requests of a round, builds replies with the same id and
 * feeds them back. The helper cases work on a temporary cache directory and set global values that
 * the helper reads, so these have to be in place before it starts.
 */
#include <gmock/gmock.h>

#include <set>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Reportor/Reportor.h"
#include "Stun/StunHelper.h"
#include "Utils/DNS.h"
#include "Utils/Logger.h"
#include "tests/support/Network.h"

namespace vexp2p::stun {
namespace {

using publiclib::GetInstance;
using publiclib::Tick;
using support::FromHex;
using support::Internet;
using support::WaitUntil;
using Step = NatTest::Step;
using Result = NatTestResult;
using Record = SavedResult<uint8_t>;

constexpr StunAddress4 kServer{0x0A000001, 8000};
constexpr StunAddress4 kOtherServer{0x0A000002, 8001};
constexpr StunAddress4 kMapped{0x01020304, 5000};

// Parses the request to learn its id and builds the matching success. The changed address in it
// tells NatTest of the second server, which the SecondMapping request needs.
StunMessage Answer(const NatTest::Request& request) {
    StunMessage asked;
    EXPECT_TRUE(stunParseMessage(request.bytes, asked));
    return {
        .type = MessageType::BindingResponse, .id = asked.id, .mappedAddress = kMapped, .changedAddress = kOtherServer};
}

TEST(StunMessage, RequestsOfTheFirstRound) {
    const auto requests = NatTest(kServer).NextRound();
    ASSERT_EQ(requests.size(), 3U);
    const char* flags[] = {"00", "04", "02"};
    for (size_t i = 0; i < requests.size(); ++i) {
        // Type 0001, length 8, then the first byte of the id, which numbers the request from 1.
        // Later tests read the step back from this byte.
        EXPECT_EQ(requests[i].bytes.substr(0, 5), FromHex("0001 0008") + static_cast<char>(i + 1));
        // The header takes 20 bytes. Comparing all that follows also shows that there is no second
        // attribute.
        EXPECT_EQ(requests[i].bytes.substr(20), FromHex("0003 0004 000000") + FromHex(flags[i]));
        EXPECT_EQ(requests[i].fromSecondSocket, i > 0);
    }
}

TEST(StunMessage, KeepsWhatStoodBeforeAFault) {
    const std::pair<const char*, bool> tails[] = {
        {"", true},
        {"8123 0002 0000", true},                 // unknown, optional
        {"0123 0000", false},                     // unknown, required
        {"0005 0008 0002 1388 01020304", false},  // not IPv4
        {"8022 0003 414243", false},              // unpadded text
        {"0008 0004 00000000", false},            // short integrity
        {"8123 0008 00", false},                  // runs past the end
    };
    for (const auto& [tail, valid] : tails) {
        // A good mapped address comes first: family 1, port 0x1388 (5000), address 1.2.3.4. The
        // tail with the fault follows it, so the address must survive even where parsing fails.
        const std::string attributes = FromHex("0001 0008 0001 1388 01020304") + FromHex(tail);
        const std::string datagram =
            FromHex("0101 00") + static_cast<char>(attributes.size()) + std::string(16, 'i') + attributes;
        StunMessage message;
        EXPECT_EQ(stunParseMessage(datagram, message), valid) << tail;
        EXPECT_EQ(message.mappedAddress, kMapped) << tail;
        // One byte more than the header's length field states makes the whole datagram invalid.
        // The message object is reused, so its earlier address must be cleared too.
        EXPECT_FALSE(stunParseMessage(datagram + "x", message) || message.mappedAddress) << tail;
    }
}

TEST(NatTest, ClassifiesByWhichAnswersArrive) {
    // An answer to ChangeIp outweighs a changed mapping (FullCone), but an answer to ChangePort
    // does not (Symmetric). With the device's own address, a missing ChangeIp answer means
    // Firewall, even if ChangePort was answered.
    const struct {
        std::set<Step> answered;
        bool sameMapping;
        bool ownAddress;
        Result result;
    } cases[] = {
        {{}, true, true, Result::Blocked},
        {{Step::Mapping, Step::ChangeIp}, true, true, Result::Open},
        {{Step::Mapping, Step::ChangePort}, true, true, Result::Firewall},
        {{Step::Mapping, Step::ChangeIp, Step::SecondMapping}, false, false, Result::FullCone},
        {{Step::Mapping, Step::ChangePort, Step::SecondMapping}, true, false, Result::RestrictedCone},
        {{Step::Mapping, Step::SecondMapping}, true, false, Result::PortRestrictedCone},
        {{Step::Mapping, Step::ChangePort, Step::SecondMapping}, false, false, Result::Symmetric},
    };
    for (const auto& one : cases) {
        NatTest test(kServer);
        int rounds = 0;
        for (; !test.IsOver(); ++rounds) {
            for (const auto& request : test.NextRound()) {
                StunMessage answer = Answer(request);
                const Step step{answer.id[0]};
                if (step == Step::SecondMapping) {
                    EXPECT_EQ(request.to, (StunAddress4{kOtherServer.ip, kServer.port}));
                    // Port 5001 in place of 5000 plays a NAT that maps each destination
                    // differently.
                    answer.mappedAddress->port += one.sameMapping ? 0 : 1;
                }
                if (one.answered.contains(step)) {
                    test.OnDatagram(stunEncodeMessage(answer));
                }
            }
        }
        EXPECT_EQ(test.Classify(one.ownAddress), one.result);
        // Silence ends the test after seven rounds. In the other cases the first round brings an
        // answer, and one round more is needed.
        EXPECT_EQ(rounds, one.answered.empty() ? 7 : 8);
    }
}

TEST(NatTest, BelievesOnlyASuccessWithAWholeIdOfItsOwn) {
    NatTest test(kServer);
    const StunMessage right = Answer(test.NextRound().at(0));
    StunMessage forged = right;
    // The first byte, which names the step, stays right, so a check of that byte alone would
    // accept the forgery.
    forged.id.back() ^= 1;
    StunMessage refusal = right;
    refusal.type = MessageType{0x0111};
    StunMessage empty = right;
    empty.mappedAddress.reset();
    for (const StunMessage& wrong : {forged, refusal, empty}) {
        test.OnDatagram(stunEncodeMessage(wrong));
        EXPECT_FALSE(test.IsAnswered(Step::Mapping));
    }
    test.OnDatagram(stunEncodeMessage(right));
    EXPECT_TRUE(test.IsAtFirstRound());
    test.NextRound();
    // The same answer after a further round is no news. If it set the count back, a server that
    // repeats itself could keep the test from ending.
    test.OnDatagram(stunEncodeMessage(right));
    EXPECT_FALSE(test.IsAtFirstRound()) << "a repeated answer starts the rounds over";
}

TEST(NatTest, EndsUnderAFloodOfStrayDatagrams) {
    const support::UdpPeer server;
    // The flood is declared after the server, so it is stopped and joined while the server still
    // exists. Its replies start with the right step byte and come each millisecond, so a wait that
    // began anew with each datagram would not end.
    const std::jthread flood([&](const std::stop_token& stop) {
        const auto request = server.Receive();
        while (request && !stop.stop_requested()) {
            server.Send(stunEncodeMessage({.type = MessageType::BindingResponse, .id = {1}, .mappedAddress = kMapped}),
                        request->from);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(stunNatType(server.Address()), Result::Blocked);
}

class Upkeep : public testing::Test {
protected:
    Upkeep() {
        Logger::SetLogFunc(support::CaptureLog);
        GlobalInfo::CacheDir = dir.Path();
        // Saved results belong to a public address; the tests build their records around this one.
        GlobalInfo::UdpRealIP = kMapped.ip;
        helper.SetListener([this] { ++told; });
    }

    void RunToItsEnd() {
        helper.Start();
        ASSERT_TRUE(WaitUntil([this] { return !helper.IsRunning(); }, std::chrono::seconds(60)))
            << support::CapturedLog();
    }

    void MakeTheServerUnresolvable() { GlobalConfig::StunServerHost = "no\nname"; }

    support::TempDir dir;
    const std::string file = dir / "stun.dat";
    std::atomic<int> told = 0;
    // Declared last and so destroyed first, while the counter used by its listener and the
    // directory still exist.
    StunHelper helper;
};

class RealNat : public Upkeep, public testing::WithParamInterface<std::pair<Internet::Nat, eNatType>> {};

TEST_P(RealNat, IsRecognisedOnceAndThenRemembered) {
    REQUIRE_NAMESPACES();
    const auto [nat, type] = GetParam();
    Internet internet;
    internet.StartStunServer();
    const support::Namespace::Scope inside(internet.AddDevice(nat).host);
    GlobalConfig::StunServerHost = Dns::HostIpToString(Internet::kServiceIp);
    RunToItsEnd();
    EXPECT_EQ(GlobalInfo::NatType, type);
    const std::string saved = support::ReadFile(file);
    // A count of 4 bytes, then one record of type (1), time (8) and address (4), numbers in
    // little-endian order: 4 + 1 + 8 + 4 = 17, with the address at offset 13.
    ASSERT_EQ(saved.size(), 17U);
    EXPECT_EQ(saved.substr(0, 5), FromHex("01000000") + static_cast<char>(type));
    EXPECT_EQ(saved.substr(13), FromHex("04030201"));

    GlobalInfo::NatType = eNatType::Unknown;
    // With no server to ask, the type can come back from the file alone. The listener is not told
    // a second time.
    MakeTheServerUnresolvable();
    RunToItsEnd();
    EXPECT_EQ(GlobalInfo::NatType, type);
    EXPECT_EQ(told, 1);
}

INSTANTIATE_TEST_SUITE_P(Stun, RealNat,
                         testing::Values(std::pair(Internet::Nat::None, eNatType::Open),
                                         std::pair(Internet::Nat::FullCone, eNatType::FullCone),
                                         std::pair(Internet::Nat::PortRestricted, eNatType::PortRestrictedCone),
                                         std::pair(Internet::Nat::Symmetric, eNatType::Symmetric)));

TEST_F(Upkeep, UselessRecordsAndAnUnresolvedServerLeadToReportsAndBackOff) {
    const int64_t now = Tick::GetWallTime();
    // Each record has one flaw: the type 7, an age one second beyond seven days (604,800 s), or a
    // neighbouring address.
    SaveResults<uint8_t>(file, {{7, now, kMapped.ip}, {1, now - 604801, kMapped.ip}, {1, now, kMapped.ip + 1}});
    MakeTheServerUnresolvable();
    GlobalConfig::StunInterval = 1;
    helper.Start();
    ASSERT_TRUE(WaitUntil([] { return support::CountLogLines("Stun failed, wait 2 sec") == 1; }));
    helper.Stop();

    EXPECT_EQ(GlobalInfo::NatType, eNatType::Unknown);
    using testing::Pair;
    EXPECT_THAT(GetInstance<Reportor>()->PopReportItem()->pairs,
                testing::IsSupersetOf(
                    {Pair("svrType", "5"), Pair("errCode", "66561"), Pair("svrIP", "0.0.0.0"), Pair("tryTimes", "1")}));
}

TEST_F(Upkeep, DropsTheOldestOfTooManyRecords) {
    std::vector<Record> records;
    for (uint32_t i = 0; i < 12; ++i) {
        // Record 4 is 100 s older than the rest, so it is the one to go. Record 0 has the current
        // address and supplies the result.
        records.push_back({2, Tick::GetWallTime() - (i == 4 ? 100 : 0), kMapped.ip + i});
    }
    SaveResults(file, records);
    const std::string whole = support::ReadFile(file);
    // Cutting one byte spoils the last record but must not cost the others: 12 become 11, and the
    // limit of 10 then removes the oldest.
    support::WriteFile(file, whole.substr(0, whole.size() - 1));
    RunToItsEnd();

    EXPECT_EQ(GlobalInfo::NatType, eNatType::RestrictedCone);
    records = *LoadResults<uint8_t>(file);
    EXPECT_EQ(records.size(), 10U);
    EXPECT_EQ(FindResult(records, kMapped.ip + 4), records.end());
}

}  // namespace
}  // namespace vexp2p::stun
