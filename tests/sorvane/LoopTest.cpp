// The loop channel, as its player sees it.
#include <gmock/gmock.h>

#include <sstream>

#include "tests/sorvane/EngineFixture.h"

namespace {

using testing::Contains;
using testing::ElementsAre;

constexpr int kLoop = VEXP2P_LOOP_ID;

// Builds a channel out of several tasks. Each task is added under its own id, while the player
// reads them all through kLoop, where segments are numbered in one continuous row.
class Loop : public EngineFixture {
protected:
    // A started loop task whose playlist has arrived.
    int Add(const std::string& name, int type, int segments, const std::string& tags = "") {
        Publish(name, segments, tags);
        const int id = Play(name, 0, type);
        EXPECT_TRUE(support::WaitUntil([&] { return VEXP2P_GetTotalTime(id) > 0; }));
        return id;
    }

    // The playlist in short: "@<media sequence>", then the segment numbers, with "|" for a discontinuity.
    static std::string Window() {
        const std::string mediaSequence = "#EXT-X-MEDIA-SEQUENCE:";
        std::istringstream lines(Playlist(kLoop));
        std::string window;
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(mediaSequence)) {
                window += "@" + line.substr(mediaSequence.size());
            } else if (line == "#EXT-X-DISCONTINUITY") {
                window += " |";
            } else if (!line.starts_with("#") || line == "#EXT-X-ENDLIST") {
                // An end tag contains no ".ts" and is kept whole, so it would spoil the
                // comparison, as would the text of a failed Playlist. A list with sequence 2,
                // segments 2 and 3, a discontinuity and segment 4 becomes "@2 2 3 | 4".
                window += " " + line.substr(0, line.find(".ts"));
            }
        }
        return window;
    }

    std::vector<std::string> TakeStartEvents() {
        std::vector<std::string> events = TakeEvents();
        // Events of message 208 are left out, as these comparisons concern the start of each task.
        std::erase_if(events, [](const std::string& event) { return event.starts_with("208 "); });
        return events;
    }
};

TEST_F(Loop, PlaysItsTasksAsOneStreamHoweverTheSourcesAreNumbered) {
    EXPECT_EQ(Playlist(kLoop), Error(VEXP2P_ERR_NO_LOOP_TASK));
    Add("film", VEXP2P_TASK_LOOP_VIDEO, 4);
    Add("ad", VEXP2P_TASK_LOOP_ADVERT, 2, "#EXT-X-MEDIA-SEQUENCE:1\n");
    Add("news", VEXP2P_TASK_LOOP_VIDEO, 2, "#EXT-X-MEDIA-SEQUENCE:700\n");
    const struct {
        const char* window;  // before the read
        const char* video;
        int index;
    } steps[] = {
        {"@0 0 1 2", "film", 0}, {"@0 0 1 2", "film", 1}, {"@1 1 2 3", "film", 2}, {"@2 2 3 | 4", "film", 3},
        {"@4 4 5", "ad", 0},     {"@4 4 5", "ad", 1},     {"@6 6 7", "news", 0},   {"@6 6 7", "news", 1},
    };
    int number = 0;
    for (const auto& step : steps) {
        // The sources begin at 0, 1 and 700, yet the channel counts on: the film has 0 to 3, the
        // advert 4 and 5, the news 6 and 7. Number 8 is past the last task and is an error.
        EXPECT_EQ(Window(), step.window) << number;
        EXPECT_TRUE(Read(kLoop, number) == Segment(step.video, step.index)) << number;
        ++number;
    }
    EXPECT_THAT(TakeStartEvents(), ElementsAre("209 1 film", "210 2 ad", "209 3 news"));
    EXPECT_EQ(Size(kLoop, number), VEXP2P_ERR_NO_LOOP_TASK);
}

TEST_F(Loop, ServesTheNextTaskWhileTheLastSegmentIsOpenButNothingPlayedOut) {
    Add("film", VEXP2P_TASK_LOOP_VIDEO, 2);
    Add("ad", VEXP2P_TASK_LOOP_ADVERT, 3);
    // Asking for the size opens the film's last segment without reading it to the end. Both tasks
    // must then be readable at once: 2 from the advert and 1 from the film.
    ASSERT_EQ(Size(kLoop, 1), kSegmentSize);
    EXPECT_TRUE(Read(kLoop, 2) == Segment("ad", 0));
    EXPECT_TRUE(ReadFrom(kLoop, 1, 0, kSegmentSize) == Segment("film", 1));

    // After the read, 1 is played out. The advert holds 2 to 4, so 5 is the first number beyond
    // the list.
    for (const int number : {-1, 1, 5, INT_MAX}) {
        EXPECT_EQ(Size(kLoop, number), VEXP2P_ERR_NOT_LISTED) << number;
        EXPECT_EQ(ReadFrom(kLoop, number, 0, 1), Error(VEXP2P_ERR_NOT_LISTED)) << number;
    }
    EXPECT_EQ(Window(), "@2 2 3 4");
}

TEST_F(Loop, SkipsASegmentThatNeverComesEvenAtTheEndOfATask) {
    VEXP2P_SetConfig(VEXP2P_CONFIG_JSON, R"({"RequestSameTSTimes": 3})");
    Publish("film", 2);
    Script("/film/s1.ts", [](testbed::HttpExchange&) {});
    const int film = Play("film", 0, VEXP2P_TASK_LOOP_VIDEO);
    ASSERT_EQ(Window(), "@0 0 1");
    Add("ad", VEXP2P_TASK_LOOP_ADVERT, 3);

    // Size asks again and again for the segment that the server leaves unanswered, until the limit
    // of 3 is passed. The channel then moves to 2 and marks the gap.
    EXPECT_EQ(Size(kLoop, 1), VEXP2P_ERR_SKIPPED);
    EXPECT_THAT(TakeEvents(), Contains("4 10000001 0"));
    EXPECT_EQ(Window(), "@2 | 2 3 4");

    // The high limit keeps the repeated polls of the next reads from skipping a segment that is
    // merely slow.
    VEXP2P_SetConfig(VEXP2P_CONFIG_JSON, R"({"RequestSameTSTimes": 1000000})");
    EXPECT_TRUE(Read(kLoop, 2) == Segment("ad", 0));
    EXPECT_TRUE(Read(kLoop, 3) == Segment("ad", 1));
    EXPECT_EQ(Window(), "@3 3 4");
    support::RunTicks(11);
    EXPECT_EQ(VEXP2P_GetTaskType(film), -1);
}

TEST_F(Loop, StartTimeCountsFromTheFirstVideoAndAStopBeginsAgain) {
    Add("ad", VEXP2P_TASK_LOOP_ADVERT, 1);
    const int film = Add("film", VEXP2P_TASK_LOOP_VIDEO, 8, "#EXT-X-MEDIA-SEQUENCE:50\n");
    // Second 31 lies in the film's segment 3, which spans 30 to 40. With the advert's one segment
    // in front, its channel number is 1 + 3 = 4, so the window jumps from 0 to 4.
    VEXP2P_SetPlayTime(film, 3 * kSegmentSeconds + 1, 0);
    EXPECT_TRUE(Read(kLoop, 0) == Segment("ad", 0));
    EXPECT_EQ(Window(), "@4 4 5 6");
    EXPECT_TRUE(Read(kLoop, 4) == Segment("film", 3));

    VEXP2P_StopTask(kLoop);
    EXPECT_EQ(Playlist(film), Error(VEXP2P_ERR_NO_LOOP_TASK));
    EXPECT_NE(Add("film", VEXP2P_TASK_LOOP_VIDEO, 8), film);
    EXPECT_EQ(Window(), "@0 0 1 2");
}

TEST_F(Loop, ATaskDeletedInMidSegmentIsNotContinuedWithAnothersBytes) {
    VEXP2P_SetIsCharge(Add("paid", VEXP2P_TASK_LOOP_VIDEO, 2), 1);
    Add("free", VEXP2P_TASK_LOOP_VIDEO, 2);
    ASSERT_EQ(Size(kLoop, 0), kSegmentSize);
    VEXP2P_ClearChargeVideoInfo();
    // The read resumes in the middle of a segment whose task is gone. It must fail, not go on with
    // bytes of the other video, which keeps its numbers 2 and 3.
    EXPECT_EQ(ReadFrom(kLoop, 0, 100, 200), Error(VEXP2P_ERR_NOT_LISTED));
    EXPECT_EQ(Window(), "@2 2 3");
}

TEST_F(Loop, APlaylistThatCannotBeFetchedIsAnError) {
    // Nothing was published under this name, so the server replies 404. Add would not do here, as
    // it waits for a playlist to arrive.
    Play("missing", 0, VEXP2P_TASK_LOOP_VIDEO);
    EXPECT_EQ(Playlist(kLoop), Error(VEXP2P_ERR_HTTP_STATUS));
}

}  // namespace
