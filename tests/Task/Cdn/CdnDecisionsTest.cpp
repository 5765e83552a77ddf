// The CDN side's decisions that need no socket.
#include <gtest/gtest.h>

#include <climits>

#include "Config/GlobalConfig.h"
#include "Task/Cdn/CdnFailover.h"
#include "Task/Cdn/MemoryBackOff.h"
#include "Task/Cdn/TorrentState.h"

namespace vexp2p {
namespace {

using Step = CdnFailover::Step;

// ---- Failover ----

const HttpResult kNotFound{.error = HttpError::NotFound, .httpStatus = 404};
const HttpResult kBroken{.error = HttpError::OtherStatus, .httpStatus = 500};
const HttpResult kGood{.httpStatus = 200};

// Reports the failure as one of the URL in use at this moment, so it is not a late one.
Step FailSegment(CdnFailover& cdn, const HttpResult& result, bool madeProgress = false) {
    return cdn.OnSegmentFailed(result, {cdn.Urls().Current(), madeProgress});
}

TEST(CdnFailover, ARefusingUrlIsDeletedUntilNoneIsLeft) {
    // The semicolon at the end adds no empty URL: the third refusal exhausts the list. After a is
    // deleted, c comes next and b last.
    CdnFailover cdn("key", "a;b;c;", false);
    EXPECT_EQ(FailSegment(cdn, kNotFound), Step::Switched);
    EXPECT_EQ(cdn.Urls().Current(), "c");
    EXPECT_EQ(cdn.OnPlaylistFailed({.error = HttpError::Forbidden, .httpStatus = 403}), Step::Switched);
    EXPECT_EQ(cdn.Urls().Current(), "b");
    EXPECT_EQ(cdn.Error().code, 0);

    EXPECT_EQ(FailSegment(cdn, kNotFound), Step::Exhausted);
    // Neither a completed segment nor a restart may clear the error once the list is empty.
    cdn.OnSegmentComplete(kGood);
    cdn.Reset();
    EXPECT_TRUE(cdn.Error().IsHttpStatus()) << "nothing can be fetched any more, so the error must stay";
    EXPECT_EQ(cdn.Error().httpStatus, 404);
}

TEST(CdnFailover, ALateRefusalCostsTheUrlThatFailedAndNotTheCurrentOne) {
    CdnFailover cdn("key", "a;b;c", false);
    cdn.OnPlaylistFailed(kBroken);
    for (int late = 0; late < 2; ++late) {
        // The first late refusal deletes a, which leaves two URLs; the second finds a gone and
        // changes nothing. In both cases b stays in use, and c is still the next.
        EXPECT_EQ(cdn.OnSegmentFailed(kNotFound, {.playlistUrl = "a", .isSuperseded = true}), Step::Stay);
        EXPECT_EQ(cdn.Urls().Size(), 2);
        EXPECT_EQ(cdn.Urls().Current(), "b");
    }
    cdn.OnPlaylistFailed(kBroken);
    EXPECT_EQ(cdn.Urls().Current(), "c");
}

TEST(CdnFailover, ALiveTaskKeepsAUrlThatLacksSegments) {
    // The third argument marks a live task. Its only URL survives twenty 404s, and each counts as
    // a switch without an error.
    CdnFailover cdn("key", "a", true);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(FailSegment(cdn, kNotFound), Step::Switched);
    }
    EXPECT_EQ(cdn.Error().code, 0);
}

TEST(CdnFailover, PlaylistsGetThreeRoundsThroughTheList) {
    CdnFailover cdn("key", "a;b", false);
    // Three rounds through two URLs allow six failures. The sixth sets the error and still
    // switches, and one good playlist clears it.
    for (const char* next : {"b", "a", "b", "a", "b", "a"}) {
        EXPECT_EQ(cdn.Error().code, 0);
        EXPECT_EQ(cdn.OnPlaylistFailed(kBroken), Step::Switched);
        EXPECT_EQ(cdn.Urls().Current(), next);
    }
    EXPECT_EQ(cdn.Error().code, 0x10510);
    cdn.OnPlaylistReceived(kGood);
    EXPECT_EQ(cdn.Error().code, 0);

    // The setting is changed after construction and applies at once: the first failure now stays,
    // the second switches.
    GlobalConfig::M3u8FailedToSwitch = 2;
    EXPECT_EQ(cdn.OnPlaylistFailed(kBroken), Step::Stay);
    EXPECT_EQ(cdn.OnPlaylistFailed(kBroken), Step::Switched);
}

TEST(CdnFailover, GoodPlaylistsDoNotHideSegmentsThatNeverCome) {
    CdnFailover cdn("key", "a;b", false);
    // Failures that made progress switch the URL at each third one but do not bring the error
    // nearer, not even after 30.
    for (int failure = 1; failure <= 30; ++failure) {
        EXPECT_EQ(FailSegment(cdn, kBroken, true), failure % 3 == 0 ? Step::Switched : Step::Stay);
    }
    // Without progress the limit is 3 failures for a switch, times 2 URLs, times 3 rounds: 18. A
    // good playlist after each failure must not set this count back; a completed segment does.
    for (int failure = 1; failure <= 18; ++failure) {
        EXPECT_EQ(cdn.Error().code, 0) << failure;
        FailSegment(cdn, kBroken);
        cdn.OnPlaylistReceived(kGood);
    }
    EXPECT_EQ(cdn.Error().httpStatus, 500);
    cdn.OnSegmentComplete(kGood);
    EXPECT_EQ(cdn.Error().code, 0);
}

TEST(CdnFailover, ARestartedTaskCountsOn) {
    CdnFailover cdn("key", "a;b", false);
    for (int failure = 1; failure <= 4; ++failure) {
        EXPECT_EQ(FailSegment(cdn, kBroken), failure == 3 ? Step::Switched : Step::Stay);
    }
    // Reset keeps both counts: four failures before it and two after it make six, the next
    // multiple of three.
    cdn.Reset();
    EXPECT_EQ(cdn.SwitchCount(), 1);
    EXPECT_EQ(cdn.SegmentFailures(), 4);
    EXPECT_EQ(FailSegment(cdn, kBroken), Step::Stay);
    EXPECT_EQ(FailSegment(cdn, kBroken), Step::Switched) << "the sixth failure, as without the restart";
    EXPECT_EQ(cdn.SwitchCount(), 2);
}

TEST(CdnFailover, FollowsOddSettings) {
    // Thresholds of 0 and -1 act like 1, so the first failure switches. INT_MAX rounds over two
    // URLs would exceed an int, and yet no error may appear.
    GlobalConfig::HttpFailedToSwitch = 0;
    GlobalConfig::M3u8FailedToSwitch = -1;
    GlobalConfig::M3u8MaxRetryTimes = INT_MAX;
    CdnFailover cdn("key", "a;b", false);
    EXPECT_EQ(FailSegment(cdn, kBroken), Step::Switched);
    EXPECT_EQ(cdn.OnPlaylistFailed(kBroken), Step::Switched);
    EXPECT_EQ(cdn.Error().code, 0);

    // With switching off there is no other URL to try, so the first failure to reach its threshold
    // sets the error.
    GlobalConfig::HttpEnableSwitchTsUrl = false;
    EXPECT_EQ(FailSegment(cdn, kBroken), Step::Stay);
    EXPECT_EQ(cdn.Error().code, 0x10510);
}

// ---- Torrents ----

TEST(MemoryBackOff, WaitsLongerWithEachFailureInARowUntilASegmentIsHeld) {
    MemoryBackOff backOff;
    EXPECT_FALSE(backOff.IsWaiting(0));
    // When the failure comes, the wait that follows, and how long after the failure it still waits.
    const std::tuple<uint64_t, int, uint64_t> failures[] = {
        {10'000, 1000, 999}, {11'000, 2000, 1999}, {13'500, 4000, 3999}, {20'000, 4000, 3999}};
    // The waits double from 1000 to 4000 and stay there. The third and fourth failures come after
    // the wait before them has run out (13,000 and 17,500), so the passing of time alone does not
    // shorten the next wait.
    for (const auto& [at, wait, stillWaiting] : failures) {
        backOff.OnUnheld(at);
        EXPECT_EQ(backOff.WaitMs(), wait) << at;
        EXPECT_TRUE(backOff.IsWaiting(at + stillWaiting)) << at;
        EXPECT_FALSE(backOff.IsWaiting(at + wait)) << at;
    }
    backOff.OnHeld();
    // The last wait would run until 24,000, so it is the held segment that ends it.
    EXPECT_FALSE(backOff.IsWaiting(20'000));
    backOff.OnUnheld(30'000);
    EXPECT_EQ(backOff.WaitMs(), MemoryBackOff::kFirstWaitMs) << "a held segment starts the waits over";
}

TEST(TorrentState, FindsTheFileOfASegment) {
    TorrentState state;
    EXPECT_EQ(state.GetFileIDIndex(0), -1);
    // The numbers are segment counts: 0 to 9 lie in the first file, 10 to 21 in the second, and an
    // index beyond the end, such as 30, falls to the last file. A second list is ignored.
    state.SetFiles({{"a", 10}, {"b", 12}});
    state.SetFiles({{"later", 1}});
    EXPECT_EQ(state.GetFileIDIndex(9), 0);
    EXPECT_EQ(state.GetFileIDIndex(10), 1);
    EXPECT_EQ(state.GetFileIDIndex(30), 1);
}

TEST(TorrentState, StopsAskingAfterThreeFailuresInARowOrOneSizeMismatch) {
    constexpr int kFailure = static_cast<int>(ZKRError::Refused);
    TorrentState state;
    // The 0 in the middle is a success and starts the count again, so asking stays allowed until
    // three failures follow each other.
    for (const int code : {kFailure, kFailure, 0, kFailure, kFailure, kFailure}) {
        EXPECT_TRUE(state.MayAsk());
        state.OnResult(code);
    }
    EXPECT_FALSE(state.MayAsk());
    state.Reset();
    EXPECT_TRUE(state.MayAsk());
    state.OnResult(static_cast<int>(TorrentResult::SizeMismatch));
    EXPECT_FALSE(state.MayAsk());
}

}  // namespace
}  // namespace vexp2p
