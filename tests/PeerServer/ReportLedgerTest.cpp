// Which replies count for which resource reports, on a clock that the test moves.
#include "PeerServer/ReportLedger.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "PeerServer/ReportParts.h"
#include "protocol/Wirk.h"

namespace vexp2p {
namespace {

using publiclib::Endpoint;
using O = ReportOutcome;

constexpr Endpoint kTracker{0x7F000001, 30011};
constexpr Endpoint kOther{0x7F000001, 30012};

// One step of a script: a report of `parts` datagrams sent to `to` (0 parts: none), a reply from `from`, the clock
// moved, or the outcome of the report that the `take`-th step sent.
struct Step {
    int parts = 0;
    Endpoint to = kTracker;
    bool isReply = false;
    bool isOk = true;
    Endpoint from = kTracker;
    bool isCounted = true;  // for a reply
    int advanceMs = 0;
    int take = -1;
    O outcome = O::Awaited;
};

Step Sent(int parts, Endpoint to = kTracker) {
    return {.parts = parts, .to = to};
}
Step Reply(bool isCounted, bool isOk = true, Endpoint from = kTracker) {
    return {.isReply = true, .isOk = isOk, .from = from, .isCounted = isCounted};
}
Step Wait(int ms) {
    return {.advanceMs = ms};
}
Step Take(int step, O outcome) {
    return {.take = step, .outcome = outcome};
}

TEST(ReportLedger, AReplyCountsOnlyForADatagramThatAwaitsIt) {
    const struct {
        const char* name;
        std::vector<Step> script;
    } cases[] = {
        {"one report, one reply",
         {Sent(1), Take(0, O::Awaited), Reply(true), Take(0, O::Acknowledged), Take(0, O::Lost)}},
        {"a second reply", {Sent(1), Reply(true), Reply(false), Sent(1), Take(3, O::Awaited)}},
        {"a reply before the report",
         {Reply(false), Sent(1), Take(1, O::Awaited), Reply(true), Take(1, O::Acknowledged)}},
        {"from another address", {Sent(1), Reply(false, true, kOther), Take(0, O::Awaited)}},
        {"parts", {Sent(3), Reply(true), Reply(true), Take(0, O::Awaited), Reply(true), Take(0, O::Acknowledged)}},
        {"side by side",
         {Sent(1), Sent(2), Reply(true), Reply(true), Take(0, O::Awaited), Reply(true), Take(0, O::Acknowledged),
          Take(1, O::Acknowledged)}},
        {"a refusal among them",
         {Sent(1), Sent(1), Reply(true, false), Reply(true), Take(0, O::Refused), Take(1, O::Refused)}},
        {"a refusal alone", {Sent(1), Reply(true, false), Take(0, O::Refused)}},
        {"in time", {Sent(1), Wait(ReportLedger::kReplyTimeoutMs), Reply(true), Take(0, O::Acknowledged)}},
        {"too late",
         {Sent(1), Sent(1), Reply(true), Wait(ReportLedger::kReplyTimeoutMs + 1), Reply(false), Take(0, O::Lost),
          Take(1, O::Lost)}},
        {"the oldest decides",
         {Sent(1), Wait(2000), Sent(1), Wait(1001), Take(2, O::Lost), Sent(1), Reply(true), Take(5, O::Acknowledged)}},
        {"the server moved",
         {Sent(1), Sent(1, kOther), Take(0, O::Lost), Reply(false), Reply(true, true, kOther),
          Take(1, O::Acknowledged)}},
        {"nothing went", {Sent(0), Reply(false), Take(0, O::Lost)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportLedger ledger;
        uint64_t now = 1'000'000;
        std::vector<ReportTicket> tickets;
        for (const Step& step : c.script) {
            const size_t index = tickets.size();
            tickets.push_back(0);
            if (step.isReply) {
                EXPECT_EQ(ledger.OnReply(step.from, step.isOk, now), step.isCounted) << "step " << index;
            } else if (step.take >= 0) {
                EXPECT_EQ(ledger.TakeOutcome(tickets.at(step.take), now), step.outcome) << "step " << index;
            } else if (step.advanceMs > 0) {
                now += step.advanceMs;
            } else {
                tickets.back() = ledger.OnSent(step.to, step.parts, true, now);
                EXPECT_EQ(tickets.back() != 0, step.parts > 0) << "step " << index;
            }
        }
    }
}

TEST(ReportLedger, KeepsABoundedNumberOfReportsAndOutcomes) {
    ReportLedger ledger;
    std::vector<ReportTicket> tickets;
    for (size_t i = 0; i < ReportLedger::kMaxWaiting + ReportLedger::kMaxOutcomes; ++i) {
        tickets.push_back(ledger.OnSent(kTracker, 1, true, 0));
        ledger.OnSent(kTracker, 1, false, 0);
    }
    EXPECT_LE(ledger.CountAwaited(), static_cast<int>(ReportLedger::kMaxWaiting));
    EXPECT_EQ(ledger.TakeOutcome(tickets.front(), 0), O::Lost);
    EXPECT_EQ(ledger.TakeOutcome(tickets.back(), 0), O::Awaited);
}

// ---- Parts ----

p2p_server::ReportResourceRequest Report(int added, int removed, bool isFull) {
    p2p_server::ReportResourceRequest report{.version = {"1.0"}, .isFull = isFull};
    for (int i = 0; i < added; ++i) {
        report.added.push_back({std::to_string(4'000'000'000U + i)});
    }
    for (int i = 0; i < removed; ++i) {
        report.removed.push_back(std::to_string(3'000'000'000U + i));
    }
    return report;
}

std::optional<size_t> BodySize(const p2p_server::ReportResourceRequest& report) {
    return vorl::Encode(report).size();
}

TEST(ReportParts, EachPartIsAReportThatFitsAndTogetherTheySayItAll) {
    const struct {
        int added;
        int removed;
        bool isFull;
        size_t parts;  // 0: more than one
    } cases[] = {
        {0, 0, true, 1},      {1, 0, false, 1},     {50, 20, true, 1},
        {10'000, 0, true, 0}, {700, 300, false, 0}, {0, 2000, true, 0},
    };
    constexpr size_t kLimit = 1400;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.added << " added, " << c.removed << " removed");
        const auto report = Report(c.added, c.removed, c.isFull);
        const auto parts = SplitReport(report, kLimit, BodySize);
        if (c.parts == 1) {
            ASSERT_EQ(parts.size(), 1U);
            EXPECT_EQ(vorl::Encode(parts[0]), vorl::Encode(report)) << "the same bytes as ever";
            continue;
        }
        p2p_server::ReportResourceRequest joined{.version = report.version};
        for (const auto& part : parts) {
            EXPECT_LE(BodySize(part).value(), kLimit);
            if (&part != &parts.back()) {
                EXPECT_GT(BodySize(part).value(), kLimit - 40) << "no part is much shorter than it may be";
            }
            EXPECT_EQ(part.isFull, c.isFull && &part == &parts.front());
            EXPECT_EQ(part.version.text, report.version.text);
            joined.added.insert(joined.added.end(), part.added.begin(), part.added.end());
            joined.removed.insert(joined.removed.end(), part.removed.begin(), part.removed.end());
            const auto decoded = vorl::Decode<p2p_server::ReportResourceRequest>(vorl::Encode(part));
            EXPECT_TRUE(decoded.has_value());
        }
        joined.isFull = c.isFull;
        EXPECT_EQ(vorl::Encode(joined), vorl::Encode(report));
    }
}

TEST(ReportParts, AnIdTooLongForAnyPartGoesAlone) {
    auto report = Report(3, 0, false);
    report.added[1].fileId = std::string(2000, 'x');
    const auto parts = SplitReport(report, 1400, BodySize);
    ASSERT_EQ(parts.size(), 3U);
    EXPECT_EQ(parts[1].added.at(0).fileId.size(), 2000U);
}

}  // namespace
}  // namespace vexp2p
