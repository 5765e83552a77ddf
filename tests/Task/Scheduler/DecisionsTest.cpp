// The scheduler's decisions that need no socket.
#include <gmock/gmock.h>

#include <climits>
#include <cmath>

#include "Task/Scheduler/DebugPicture.h"
#include "Task/Scheduler/ReportRetry.h"
#include "Task/Scheduler/ReportedFileIDs.h"
#include "Task/Scheduler/VodDemand.h"

namespace vexp2p {
namespace {

using publiclib::Tick;
using testing::ElementsAre;

// ---- Time windows ----

constexpr int kRate = 100'000;
// The smallest download that counts: the row with kBig - 1 bytes leaves both bounds at 90 and 120,
// however fast its downloads and the peers are.
constexpr int kBig = 20480;

// Pairs the two bounds so that one EXPECT_EQ checks both and prints both when it fails.
std::pair<int, int> Bounds(const TimeWindows& windows) {
    return {windows.EmergencyTime(), windows.SafePlayTime()};
}

// Each row starts from fresh windows, feeds in its downloads and then makes a single tick. Vod
// starts at 90 and 120. A fast CDN takes 5 off both bounds and fast peers take off another 5, so
// "both fast" ends at 80 and 110.
TEST(TimeWindows, OneTickMovesThemByWhatWasMeasured) {
    const auto vod = TimeWindows::Limits::Vod;
    const auto live = TimeWindows::Limits::Live;
    const struct {
        const char* name;
        TimeWindows::Limits (*limits)();
        int bytes;
        // For Vod, it takes three downloads above twice the rate to shorten the windows. One at
        // exactly twice the rate is passed over, so 3, 3, 2, 3 times the rate still makes three,
        // while one below the rate starts the count again.
        std::vector<int> httpSpeeds;
        // One tick's sample, of which a fifth reaches the average after a reset. 6 * kRate
        // therefore averages 1.2 times the rate and counts as fast, while 5 * kRate averages
        // exactly the rate and does not.
        int p2pSpeed;
        std::pair<int, int> bounds;
    } cases[] = {
        {"both fast", vod, kBig, {3 * kRate, 3 * kRate, 3 * kRate}, 6 * kRate, {80, 110}},
        {"peers at the rate only", vod, kBig, {3 * kRate, 3 * kRate, 3 * kRate}, 5 * kRate, {85, 115}},
        {"twice the rate does not count", vod, kBig, {3 * kRate, 3 * kRate, 2 * kRate}, 0, {90, 120}},
        {"nor does it reset", vod, kBig, {3 * kRate, 3 * kRate, 2 * kRate, 3 * kRate}, 0, {85, 115}},
        {"a slow one does", vod, kBig, {3 * kRate, 3 * kRate, kRate - 1, 3 * kRate}, 0, {90, 120}},
        {"small downloads", vod, kBig - 1, {3 * kRate, 3 * kRate, 3 * kRate}, 6 * kRate, {90, 120}},
        {"live, both fast", live, kBig, {3 * kRate, 3 * kRate}, 6 * kRate, {11, 24}},
        {"live, CDN at the rate", live, kBig, {kRate}, 0, {15, 30}},
        {"live, slow CDN", live, kBig, {kRate - 1}, 6 * kRate, {30, 60}},
    };
    for (const auto& c : cases) {
        TimeWindows windows(c.limits);
        for (const int speed : c.httpSpeeds) {
            windows.OnHttpComplete(c.bytes, speed, kRate);
        }
        windows.AdjustEmergencyTime(c.p2pSpeed, kRate);
        EXPECT_EQ(Bounds(windows), c.bounds) << c.name;
    }
}

TEST(TimeWindows, StopAtTheirMinimaAndForgetEverythingAtAReset) {
    TimeWindows windows(TimeWindows::Limits::Vod);
    // One large download at the rate is enough for the peers' speed to count, but too slow to
    // shorten the windows itself. The ticks below thus shrink them through the peers alone.
    windows.OnHttpComplete(kBig, kRate, kRate);
    // At 5 a tick, 90 comes down to 60 in six ticks. The remaining four would reach 40 if there
    // were no minimum.
    for (int tick = 0; tick < 10; ++tick) {
        windows.AdjustEmergencyTime(INT_MAX, kRate);
    }
    EXPECT_EQ(Bounds(windows), std::pair(60, 90));
    // Samples of INT_MAX must average to INT_MAX, so their sum has to be kept in something wider
    // than an int.
    EXPECT_EQ(windows.AverageP2PSpeed(), INT_MAX);
    windows.OnHttpFailed();
    EXPECT_EQ(Bounds(windows), std::pair(90, 120));

    windows.Reset();
    // With the old samples gone, 500 averages to 100. Any INT_MAX left over would make the result
    // far larger.
    windows.AdjustEmergencyTime(500, kRate);
    EXPECT_EQ(windows.AverageP2PSpeed(), 100);
}

TEST(VodDemand, TheCdnStartsBelowTheEmergencyTimeAndGoesOnToTheSafePlayTime) {
    const TimeWindows windows(TimeWindows::Limits::Vod);
    // Carries the state from one call to the next, so the order of the values below matters. 89
    // starts the CDN and 119 keeps it going, 120 stops it, and 110 no longer starts it because it
    // is not below 90.
    bool catchingUp = false;
    for (const auto& [remain, needed] :
         {std::pair(95, false), {90, false}, {89, true}, {119, true}, {120, false}, {110, false}}) {
        EXPECT_EQ(VodDemand{.ownRemainTime = remain}.NeedHttpDownload(windows, catchingUp), needed) << remain;
    }
}

// The windows stay at 90 and 120 throughout. In the second row the advert time is added to the
// player's own: 80 + 11 = 91 is not below 90, so the CDN stays idle. With a full cache the limit
// for Vod drops to 15: 14 starts the CDN and 15 does not. In the Advert row, own time plus INT_MAX
// would not fit in an int.
TEST(VodDemand, EachTypeCountsItsOwnTimes) {
    const struct {
        VodDemand demand;  // type, own, total, advert, cache full
        bool http;
        bool peers;
    } cases[] = {
        {{TaskType::Vod, 80, 500, 0}, true, false},       {{TaskType::Vod, 80, 0, 11}, false, true},
        {{TaskType::Vod, 15, 0, 0, true}, false, false},  {{TaskType::Vod, 14, 0, 0, true}, true, false},
        {{TaskType::Vod, 100, 0, 0, true}, false, false}, {{TaskType::Advert, 100, 0, INT_MAX}, false, true},
        {{TaskType::LoopVideo, 0, 100, 0}, false, true},  {{TaskType::LoopAdvert, 100, 0, 0}, false, true},
        {{TaskType::Prepare, 70, 0, 0}, false, false},    {{TaskType::Prepare, 50, 0, 0}, false, true},
        {{TaskType::Prepare, 25, 500, 0}, true, false},   {{TaskType::PrepareNext, 25, 500, 0}, false, true},
    };
    const TimeWindows windows(TimeWindows::Limits::Vod);
    for (const auto& c : cases) {
        // Names the failing row by its index. This needs c to be a reference into the array, as a
        // copy would have an unrelated address.
        SCOPED_TRACE(&c - cases);
        // Fresh for each row. Were it shared, the first row would leave it set and the second, at
        // 91, would still ask for the CDN, being below 120.
        bool catchingUp = false;
        EXPECT_EQ(c.demand.NeedHttpDownload(windows, catchingUp), c.http);
        EXPECT_EQ(c.demand.CanP2PDownload(windows), c.peers);
    }
}

// ---- File ids ----

TEST(ReportedFileIDs, GivesWhatCameAndWhatWent) {
    ReportedFileIDs reported;
    reported.SetReported({"a", "b"});
    EXPECT_TRUE(reported.DifferenceTo({"a", "b"}).IsEmpty());
    const auto change = reported.DifferenceTo({"b", "c", "d"});
    EXPECT_THAT(change.added, ElementsAre("c", "d"));
    EXPECT_THAT(change.removed, ElementsAre("a"));
}

// Whatever the tracker may hold is told to go, and only an acknowledgement makes it known.
TEST(ReportedFileIDs, CountOnlyWhatTheTrackerAcknowledged) {
    ReportedFileIDs reported;
    reported.SetReported({"a"});
    auto change = reported.DifferenceTo({"a", "b"});
    // Records the report as sent but unanswered: "b" is now in doubt, so it is neither known nor
    // forgotten.
    reported.OnReported({"a", "b"}, change);
    change = reported.DifferenceTo({"a", "c"});
    EXPECT_THAT(change.added, ElementsAre("c"));
    EXPECT_THAT(change.removed, ElementsAre("b")) << "never acknowledged, yet perhaps held";
    reported.OnReported({"a", "c"}, change);
    EXPECT_THAT(reported.DifferenceTo({"a", "c"}).added, ElementsAre("c")) << "until it is acknowledged";
    reported.OnAcknowledged();
    EXPECT_TRUE(reported.DifferenceTo({"a", "c"}).IsEmpty());
    // "b" is absent here: the acknowledged report had listed it as removed, which settles it.
    EXPECT_THAT(reported.DifferenceTo({}).removed, ElementsAre("a", "c"));
}

// An id that an unanswered report told to go may be gone from the tracker: held again, it is told again.
TEST(ReportedFileIDs, WhatAnUnansweredReportRemovedIsAddedAgainWhenHeld) {
    ReportedFileIDs reported;
    reported.SetReported({"a", "b"});
    auto change = reported.DifferenceTo({"a"});
    // The removal of "b" is now unanswered, which is enough to stop counting it as known, while
    // "a" stays known and is not added again.
    reported.OnReported({"a"}, change);
    change = reported.DifferenceTo({"a", "b"});
    EXPECT_THAT(change.added, ElementsAre("b"));
    EXPECT_THAT(change.removed, testing::IsEmpty());
    reported.OnReported({"a", "b"}, change);
    reported.OnAcknowledged();
    EXPECT_TRUE(reported.DifferenceTo({"a", "b"}).IsEmpty());
}

// The delay is the larger of the interval and a step that doubles from 15 up to 3840. With an
// interval of 100, the steps 15, 30 and 60 all give 100, and the fourth, 120, is the first to
// exceed it.
TEST(ReportRetry, BacksOffFrom15SecondsButNeverBelowTheInterval) {
    const struct {
        int interval;
        std::vector<int> delays;  // after the first try, the second, ...
    } cases[] = {
        {10, {15, 30, 60, 120, 240, 480, 960, 1920, 3840, 3840}},
        {1, {15, 30, 60}},
        {20, {20, 30, 60}},
        {100, {100, 100, 100, 120}},
    };
    for (const auto& c : cases) {
        ReportRetry retry;
        // Only a starting point. Time is passed in as an argument, so hours of back-off are
        // checked without waiting.
        uint64_t now = Tick::GetUpTimeMS();
        EXPECT_FALSE(retry.IsOwed());
        for (const int delay : c.delays) {
            // Each report made without an acknowledgement moves on to the next step, and its delay
            // runs from the time given here.
            retry.OnMade(7, now, c.interval);
            EXPECT_TRUE(retry.IsOwed());
            EXPECT_FALSE(retry.IsDue(now + delay * 1000 - 1)) << c.interval << " " << delay;
            EXPECT_TRUE(retry.IsDue(now + delay * 1000)) << c.interval << " " << delay;
            now += delay * 1000;
        }
    }
}

TEST(ReportRetry, OnlyAnAcknowledgementEndsIt) {
    const std::pair<ReportOutcome, bool> outcomes[] = {
        // outcome, owed after it
        {ReportOutcome::Awaited, true},
        {ReportOutcome::Refused, true},
        {ReportOutcome::Lost, true},
        {ReportOutcome::Acknowledged, false},
    };
    for (const auto& [outcome, isOwed] : outcomes) {
        ReportRetry retry;
        retry.OnMade(7, 0, 10);
        // The return value is true only for the outcome that settles the report.
        EXPECT_EQ(retry.OnOutcome(outcome), !isOwed);
        EXPECT_EQ(retry.IsOwed(), isOwed);
        EXPECT_EQ(retry.Ticket(), outcome == ReportOutcome::Awaited ? 7U : 0U) << "no word is awaited after one";
        // The report was made at 0 with an interval of 10, so the first delay is 15 seconds. A
        // refusal or a loss neither shortens nor lengthens it, and an acknowledged report does not
        // fall due at all.
        EXPECT_EQ(retry.IsDue(15'000), isOwed);
    }
}

// ---- Figures ----

TEST(Meters, SpeedsMoveInStepsOf1000AndADownloadWithinTheMillisecondIsFast) {
    constexpr int kFastest = 2'147'483'000;  // the largest multiple of 1000 that an int holds
    const struct {
        int64_t bytes;
        int elapsedMs;
        int speed;
    } cases[] = {
        {1999, 1000, 1000},
        {20480, 0, 20'480'000},
        {20480, -1, 20'480'000},
        {20480, 1, 20'480'000},
        {0, 0, 0},
        {0, 1000, 0},
        {2'147'483, 0, kFastest},
        {2'147'484, 1, kFastest},
        {int64_t{1} << 40, 1, kFastest},
        {INT64_MAX, 0, kFastest},
        {INT64_MAX, INT_MAX, kFastest},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeedOf(c.bytes, c.elapsedMs), c.speed) << c.bytes << " bytes in " << c.elapsedMs << " ms";
    }
}

TEST(Meters, ATickRightAfterTheLastOneMeasuresWhatMoved) {
    tagSpeedStats speeds;
    // The counters are running totals, and this call may fall in the same millisecond as the
    // construction. The exact speed depends on the time that passed, so only its sign is checked.
    speeds.UpdateSpeed({.http = 1'000'000, .upload = 1'000'000});
    EXPECT_GT(speeds.Get().http, 0);
    EXPECT_EQ(speeds.Get().p2p, 0);
    EXPECT_GT(speeds.Get().upload, 0);
}

TEST(Meters, TrafficIsWhatMovedSinceTheLastReport) {
    tagTrafficStats traffic;
    traffic.UpdateTraffic({1, 2, 3, 4, 5, 6});
    Tick::Advance(60'000);
    // Every counter grows by a different amount, so two swapped fields would show. The http
    // difference of 5'000'000'000 does not fit in 32 bits.
    const tagTrafficStatsDelta delta = traffic.UpdateTraffic({5'000'000'001, 22, 33, 44, 55, 66});
    EXPECT_GE(delta.elapsedMs, 60'000);
    const CacheCounters& bytes = delta.bytes;
    EXPECT_THAT(
        (std::array{bytes.http, bytes.httpRepeated, bytes.p2p, bytes.p2pRepeated, bytes.upload, bytes.checkFailed}),
        ElementsAre(5'000'000'000, 20, 30, 40, 50, 60));
    // Uses the measured time rather than 60'000, as a few milliseconds more may have passed.
    EXPECT_EQ(delta.speeds.http, SpeedOf(bytes.http, delta.elapsedMs));
}

TEST(PlayerStats, MeasuresTheLoadOnceAndCountsOnlyStallsOfAPlayingPlayer) {
    PlayerStats player;
    Tick::Advance(700);
    // Buffering before the first play belongs to the load, so it is not reported as a stall.
    EXPECT_FALSE(player.SetPlayerState(VEXP2P_PLAYER_BUFFERING));
    player.SetPlayerState(VEXP2P_PLAYER_PLAYING);
    const int loading = player.LoadingElapse();
    EXPECT_GE(loading, 700);

    Tick::Advance(700);
    EXPECT_TRUE(player.SetPlayerState(VEXP2P_PLAYER_BUFFERING));
    // The player is already buffering, so the same stall is not counted twice.
    EXPECT_FALSE(player.SetPlayerState(VEXP2P_PLAYER_BUFFERING));
    player.SetPlayerState(VEXP2P_PLAYER_PLAYING);
    // Playing again after a stall must not measure the load anew, though at least 700 ms more have
    // gone by.
    EXPECT_EQ(player.LoadingElapse(), loading);
    EXPECT_EQ(player.BufferingTimes(), 1);

    // The first pair sets the element type to floats for the braced ones after it. Negative and
    // NaN times become 0, and an infinite one is cut to kMaxSeconds.
    for (const auto& [given, kept] : {std::pair(12.5F, 12.5F), {-3.5F, 0}, {NAN, 0}, {INFINITY, kMaxSeconds}}) {
        player.SetRemainTime(given);
        EXPECT_EQ(player.RemainTime(), kept);
    }
}

// The unit is chosen before rounding: 1073741823 is one byte short of a GB, so it stays in MB and
// rounds up to 1024.00. Values below 1024, negative ones included, are printed as plain bytes.
TEST(FormatBytes, ChoosesTheUnit) {
    for (const auto& [bytes, text] : {std::pair<int64_t, const char*>(-2048, "-2048"),
                                      {1023, "1023"},
                                      {1024, "1.00 KB"},
                                      {1073741823, "1024.00 MB"},
                                      {1073741824, "1.00 GB"}}) {
        EXPECT_EQ(FormatBytes(bytes), text);
    }
}

}  // namespace
}  // namespace vexp2p
