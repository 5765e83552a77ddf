// The task manager's decisions, without tasks or sockets.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Cache/CacheManager.h"
#include "Task/CacheLimit.h"
#include "Task/LoopInfo.h"
#include "Task/PlayerPatterns.h"
#include "Task/TaskSweeper.h"

namespace vexp2p {
namespace {

// The rows stand on both sides of each boundary. At 128 MB free the limit grows, from 64 to 127 it
// stays unless it is below 20, and under 64 it shrinks. Growth ends at 100, even for INT_MAX,
// where adding first and capping afterwards would overflow. The emergency step takes 19 to 22 but
// leaves 4 at 4, and its kind is still reported. Shrinking ends at 5, which lifts a limit of 4.
// With the TV flag set, 128 MB free shrinks the limit instead of extending it.
TEST(CacheLimit, FollowsFreeMemory) {
    using enum CacheLimitStep::Kind;
    const struct {
        int limit;
        int available;
        bool tvInBackground;
        CacheLimitStep expected;
    } rows[] = {
        {50, 128, false, {Extend, 60}},
        {90, 4000, false, {Extend, 100}},
        {INT_MAX, 4000, false, {Extend, 100}},
        {50, 127, false, {Keep, 50}},
        {20, 64, false, {Keep, 20}},
        {19, 64, false, {ExtendToEmergencySize, 22}},
        {4, 64, false, {ExtendToEmergencySize, 4}},
        {50, 63, false, {Reduce, 40}},
        {4, 63, false, {Reduce, 5}},
        {50, 128, true, {Reduce, 40}},
        {50, 129, true, {Keep, 50}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(NextCacheLimit(row.limit, row.available, row.tvInBackground), row.expected)
            << row.limit << " MB with " << row.available << " free";
    }
}

// A factor of 0 leaves 100 as it is in both directions, so it is used neither as divisor nor as
// multiplier. With INT_MAX the product does not fit an int, and the result stays at INT_MAX
// instead of wrapping round.
TEST(CacheLimit, SurvivesAnyTvFactor) {
    GlobalConfig::TVBackMemoryReduceFactor = 0;
    EXPECT_EQ(BackgroundCacheLimit(100), 100);
    EXPECT_EQ(ForegroundCacheLimit(100), 100);
    GlobalConfig::TVBackMemoryReduceFactor = INT_MAX;
    EXPECT_EQ(ForegroundCacheLimit(100), INT_MAX);
}

enum class State { Running, Stopped, Deleted };

// Frees a megabyte at a time until the total is below the limit.
struct FakeTask {
    char name;
    TaskType type;
    State state;
    int sizeMB = 0;

    int GetID() const { return name; }
    const char* GetP2PKey() const { return ""; }
    TaskType GetType() const { return type; }
    bool IsStopped() const { return state == State::Stopped; }
    bool IsDeleted() const { return state == State::Deleted; }
    CacheFigures GetFigures() const { return {.isEmptied = sizeMB == 0}; }
    void ReleaseMemoryBack(bool force) { ReleaseMemory(force); }
    void ReleaseMemory(bool /*force*/) {
        // The total is read again before each megabyte, so a task stops as soon as the shared
        // counter is below the limit and may keep part of its data. Size and total go down
        // together; if they drifted apart, the tasks swept later would work from a wrong total.
        for (; sizeMB > 0 && ToMB(GlobalInfo::TotalCacheSize) >= GlobalConfig::VodMaxCacheSizeMB; --sizeMB) {
            GlobalInfo::TotalCacheSize -= 1 << 20;
        }
    }
};

TEST(TaskSweeper, SacrificesInOrder) {
    using enum TaskType;
    using enum State;
    // Having room means one task fewer than maxTasks: with 3 allowed and 4 present two must go, b
    // and c in the second row. In the third only d is stopped, so the running PrepareNext follows
    // it. The fifth row starts at 120 MB with a limit of 100: b goes with its 10, then a gives up
    // 11 of its 60, and the sweep ends at 99.
    const struct {
        const char* what;
        int maxTasks;
        // The order in the list is the order of age, oldest first. In the last row a drains its 5
        // of 109 MB and is deleted, because 104 is still too much. Then b drains to 0 as well, but
        // the total is now 99, so b stays in the list although it is empty.
        std::vector<FakeTask> tasks;
        const char* survivors;  // each with its megabytes
    } rows[] = {
        {"with room, only what can never be used again",
         10,
         {{'a', Advert, Stopped},
          {'b', Live, Stopped},
          {'c', Vod, Stopped, 9},
          {'d', Live, Running},
          {'e', Vod, Deleted},
          {'f', Prepare, Stopped}},
         "c9 d0 f0 "},
        {"too many: the oldest stopped ones, until one more fits",
         3,
         {{'a', Prepare, Running}, {'b', Vod, Stopped}, {'c', Vod, Stopped}, {'d', Vod, Stopped}},
         "a0 d0 "},
        {"then running pre-downloads",
         3,
         {{'a', Vod, Running}, {'b', PrepareNext, Running}, {'c', Prepare, Running}, {'d', Vod, Stopped}},
         "a0 c0 "},
        {"never a play", -1, {{'a', Vod, Running}, {'b', Live, Running}}, "a0 b0 "},
        {"cache full: pre-downloads before videos",
         10,
         {{'a', Vod, Stopped, 60}, {'b', Prepare, Stopped, 10}, {'c', Vod, Stopped, 10}, {'d', Vod, Running, 40}},
         "a49 c10 d40 "},
        {"an emptied video goes only while the cache is still full",
         10,
         {{'a', Vod, Stopped, 5}, {'b', Vod, Stopped, 5}, {'c', Prepare, Running, 99}},
         "b0 c99 "},
    };
    for (const auto& row : rows) {
        GlobalConfig::MaxTaskNum = row.maxTasks;
        // The counter is global and still holds what the previous row left over.
        GlobalInfo::TotalCacheSize = 0;
        TaskSweeper<FakeTask>::List tasks;
        for (const FakeTask& task : row.tasks) {
            // The rows are const and the sweeper removes tasks from the list it is given, so it
            // works on heap copies.
            tasks.push_back(std::make_unique<FakeTask>(task));
            GlobalInfo::TotalCacheSize += int64_t{task.sizeMB} << 20;
        }
        TaskSweeper<FakeTask>(tasks).TryDeleteTask();
        std::string survivors;
        for (const auto& task : tasks) {
            survivors += task->name + std::to_string(task->sizeMB) + " ";
        }
        EXPECT_EQ(survivors, row.survivors) << row.what;
    }
}

// A verdict needs a request for the number right after the previous one, and depends on whether
// that previous segment has been read by then. Request 6 finds 5 read, so the player loads one at
// a time; request 7 finds 6 unread, so its downloads overlap.
TEST(PlayerPatterns, DownloadModeNeedsTwoConsecutiveRequests) {
    const auto onlyFiveIsRead = [](int sequence) { return sequence == 5; };
    DownloadModeCheck check;
    // A repeated 0 is no successor, and neither is 5 after INT_MIN. INT_MIN also has no
    // predecessor that an int can hold.
    for (const int sequence : {0, 0, INT_MIN, 5}) {
        EXPECT_EQ(check.OnSizeRequest(sequence, onlyFiveIsRead), std::nullopt) << sequence;
    }
    EXPECT_EQ(check.OnSizeRequest(6, onlyFiveIsRead), DownloadMode::OneAtATime);
    EXPECT_EQ(check.OnSizeRequest(7, onlyFiveIsRead), DownloadMode::Overlapping);
}

TEST(PlayerPatterns, HeadCountIsSetOnlyForAPlayerThatProbesAndJumps) {
    const struct {
        std::vector<const char*> finished;
        int headCount;
    } rows[] = {
        {{"0.ts", "1.ts", "5.ts"}, 2},
        {{"0.ts", "1.ts", "2.ts"}, 7},
        {{"0.ts", "2.ts", "5.ts"}, 7},
        {{"1.ts", "1.ts", "5.ts"}, 7},
    };
    for (const auto& row : rows) {
        // Both globals are changed by the check, so each row sets them again. The 7 differs from
        // the 2 that a match sets, which makes an untouched count visible.
        GlobalConfig::PreDownloadHeadTsCount = 7;
        GlobalConfig::IsNeedCheckPreDownload = true;
        PreDownloadCheck check;
        for (const char* name : row.finished) {
            // The check is still wanted before each of the three names and is over after the
            // third, whatever it has found.
            EXPECT_TRUE(GlobalConfig::IsNeedCheckPreDownload);
            check.CheckPreDownloadType(SegmentName::Parse(name));
        }
        EXPECT_FALSE(GlobalConfig::IsNeedCheckPreDownload);
        EXPECT_EQ(GlobalConfig::PreDownloadHeadTsCount, row.headCount);
    }
}

// The first request for a segment and 200 repeats are granted, then the next one is refused and
// the window moves past it. Reading a segment clears its count, but 7 is no longer new, so only
// the 200 repeats remain.
TEST(LoopInfo, GivesUpOnlyASegmentAskedForInVainInARow) {
    LoopInfo info;
    const auto requestsUntilGivenUp = [&](int loopNumber, int limit) {
        int requests = 0;
        // The limit is tested first, so reaching it makes no extra request: 6 is asked for 201
        // times, one short of being given up.
        while (requests < limit && info.OnSizeRequest(loopNumber)) {
            ++requests;
        }
        return requests;
    };
    EXPECT_EQ(requestsUntilGivenUp(4, 1000), 201);
    EXPECT_EQ(info.WindowStart(), 5);

    EXPECT_EQ(requestsUntilGivenUp(6, 201), 201);
    EXPECT_EQ(requestsUntilGivenUp(7, 150), 150) << "6's count is not held against 7";
    info.OnRead(7);
    EXPECT_EQ(requestsUntilGivenUp(7, 1000), 200);
}

TEST(LoopInfo, WindowRunsIntoTheNextTaskNearTheEnd) {
    // The window covers three segments from the position, and the room is the part of it beyond
    // submitted + 10. After 20 submitted segments the task ends at 30, so position 28 reaches 31
    // and leaves 1.
    const struct {
        int submitted;
        int position;
        int room;
    } rows[] = {{0, 0, 0}, {0, 7, 0}, {0, 8, 1}, {0, 9, 2}, {0, 10, 3}, {20, 27, 0}, {20, 28, 1}};
    for (const auto& row : rows) {
        LoopInfo info;
        info.Commit(row.submitted);
        info.OnRead(row.position);
        EXPECT_EQ(info.RoomForNextTask(10), row.room) << row.position;
        EXPECT_FALSE(info.HasLeftBehind(10));
    }
}

}  // namespace
}  // namespace vexp2p
