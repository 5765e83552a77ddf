// Each kind of task, made by a Java application and played by a real player.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

#include "publiclib/Text.h"
#include "tests/harness/Ffmpeg.h"
#include "tests/harness/Nginx.h"
#include "tests/harness/Viewer.h"

namespace harness {
namespace {

using publiclib::Format;
using support::WaitUntil;
using testing::ContainsRegex;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;
using Frames = std::vector<std::string>;

void Append(Frames& frames, const Frames& more) {
    frames.insert(frames.end(), more.begin(), more.end());
}

// Which of the source's one-second segments each second of `played` is; -1 for one that is none of them.
std::vector<int> FindSegments(const Frames& played, const Frames& source) {
    std::vector<int> numbers;
    for (auto second = played.begin(); second != played.end();) {
        const auto end = second + std::min<ptrdiff_t>(kFramesPerSecond, played.end() - second);
        // Not std::ranges::search, whose subrange of vector iterators clang 14 rejects with libstdc++ 12.
        const auto found = std::search(source.begin(), source.end(), second, end);
        const bool isWhole = end - second == kFramesPerSecond && found != source.end();
        numbers.push_back(isWhole ? static_cast<int>(found - source.begin()) / kFramesPerSecond : -1);
        second = end;
    }
    return numbers;
}

class Application : public testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(viewer.Quit(), 0);
        EXPECT_THAT(viewer.Log(), Not(ContainsRegex("WARNING|Warning:|FATAL"))) << "the VM's checks";
        if (HasFailure()) {
            std::fputs(viewer.Log().c_str(), stderr);
        }
    }

    // Puts a clip of its own frames on the CDN and answers them.
    Frames Publish(const std::string& name, int seconds) {
        return DecodeFrames(MakeClip(root / name, {.seconds = seconds, .variant = ++m_clips}).playlistPath);
    }

    std::string Url(const std::string& name) const { return cdn.Url("/" + name + "/index.m3u8"); }

    std::vector<std::string> Messages(const std::string& codePattern) const {
        std::vector<std::string> messages = viewer.Messages();
        std::erase_if(messages, testing::Matches(Not(ContainsRegex("^(" + codePattern + ") "))));
        return messages;
    }

    const support::TempDir root;
    const Nginx cdn{root.Path(), {.server = R"(
        location = /locked/index.m3u8 { if ($arg_hlskey != sesame) { return 403; } }
        location = /live/seg5.ts { return 404; })"}};
    Viewer viewer{
        Viewer::Options{.settings = R"({"M3u8UpdateInterval": 1, "PrepareHttpDownloadTime": 6})", .inJava = true}};

private:
    int m_clips = 0;
};

TEST_F(Application, PlaysAnAdvertAndThenAVideoByTheirUrls) {
    const Frames advertFrames = Publish("advert", 4);
    const Frames filmFrames = Publish("film", 8);
    const Viewer::Task advert = viewer.Play(Url("advert"), "advert", VEXP2P_TASK_ADVERT);
    const Viewer::Task film = viewer.Play(Url("film"), "film");

    EXPECT_EQ(DecodeFrames(advert.playUrl), advertFrames);
    EXPECT_TRUE(WaitUntil([&] { return !Messages("600").empty(); }));
    viewer.Stop(advert);
    EXPECT_EQ(DecodeFrames(film.playUrl), filmFrames);

    EXPECT_THAT(Messages("204"),
                ElementsAre(Format("204 %d ", advert.id) + Url("advert"), Format("204 %d ", film.id) + Url("film")));
    EXPECT_THAT(Messages("600|200"), ElementsAre(Format("600 %d advert", advert.id)));
}

TEST_F(Application, PlaysADocumentFromTheServerThatHasTheVideo) {
    const Frames frames = Publish("locked", 6);
    const auto server = [&](const std::string& directory) {
        return "<ui><url>" + cdn.Url(directory) +
               "</url><vt>1</vt><hls><pt>index.m3u8?v=4</pt><hk>sesame</hk></hls></ui>";
    };
    const std::string document =
        "<root><s>o</s><fl><fi><id>2</id><name>hd</name><sl>1</sl></fi></fl><vl><vi><vid>v1</vid><ul>" +
        server("/missing/") + server("/locked/") + "</ul></vi></vl></root>";
    const Viewer::Task task = viewer.PlayDocument(document);

    EXPECT_EQ(DecodeFrames(task.playUrl), frames);
    EXPECT_THAT(viewer.Messages(), ElementsAre(Format("204 %d ", task.id) + document));
}

TEST_F(Application, HearsOfASegmentThatNoServerHas) {
    const Frames frames = Publish("film", 6);
    std::filesystem::remove(root / "film/seg2.ts");
    const Viewer::Task task = viewer.Play(Url("film"));

    EXPECT_EQ(DecodeFrames(task.playUrl), Frames(frames.begin(), frames.begin() + 4 * kFramesPerSecond));
    EXPECT_THAT(Messages("200"), testing::Contains(Format("200 %d 11404", task.id)));
}

TEST_F(Application, APreDownloadIsReusedByThePlayThatFollows) {
    const Frames frames = Publish("film", 20);
    const Viewer::Task prepared = viewer.Play(Url("film"), "film", VEXP2P_TASK_PREPARE);
    ASSERT_TRUE(WaitUntil([&] { return viewer.HasLogged("WatchTime: 3,") && cdn.Requests(".ts").size() >= 4; }));
    EXPECT_EQ(cdn.Requests(".ts").size(), 4U) << "the first segment and six seconds beyond it";

    const Viewer::Task played = viewer.Play(Url("film"), "film");
    EXPECT_EQ(played.id, prepared.id);
    EXPECT_EQ(DecodeFrames(played.playUrl), frames);
    EXPECT_EQ(cdn.Requests(".m3u8").size(), 1U);
    EXPECT_EQ(cdn.Requests(".ts").size(), 10U);
}

TEST_F(Application, PlaysALoopOfVideoAdvertAndVideoAsOneStream) {
    Frames frames = Publish("film", 10);
    Append(frames, Publish("advert", 4));
    Append(frames, Publish("news", 8));
    const Viewer::Task film = viewer.Play(Url("film"), "film", VEXP2P_TASK_LOOP_VIDEO);
    const Viewer::Task advert = viewer.Play(Url("advert"), "advert", VEXP2P_TASK_LOOP_ADVERT);
    const Viewer::Task news = viewer.Play(Url("news"), "news", VEXP2P_TASK_LOOP_VIDEO);

    // The stream has no end: the player stops when its playlist is refused.
    EXPECT_EQ(DecodeFrames(film.playUrl), frames);
    EXPECT_THAT(Messages("209|210"), ElementsAre(Format("209 %d film", film.id), Format("210 %d advert", advert.id),
                                                 Format("209 %d news", news.id)));
    EXPECT_THAT(Messages("208"),
                testing::UnorderedElementsAre(Format("208 %d film", film.id), Format("208 %d advert", advert.id),
                                              Format("208 %d news", news.id)));
    EXPECT_THAT(Messages("200"), IsEmpty());
}

TEST_F(Application, PlaysALiveStreamThroughALostSegmentAndADiscontinuityToItsEnd) {
    constexpr int kWindow = 8;
    constexpr int kLost = 5;
    constexpr int kFirstAfterBreak = 10;  // it carries the discontinuity, and is left out
    constexpr int kSegments = 24;
    const std::string directory = root / "live";
    std::filesystem::create_directory(directory);
    const auto encoder = [&](int seconds, int variant, int window, const std::string& flags) {
        support::Command command =
            EncoderCommand(directory, {.seconds = seconds, .segmentSeconds = 1, .variant = variant}, window);
        command.insert(command.end() - 1, {"-hls_flags", "temp_file+" + flags});
        return command;
    };

    support::Process beforeBreak(encoder(kFirstAfterBreak, 0, kWindow, "omit_endlist"));
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(directory + "/index.m3u8"); }));
    const Viewer::Task task = viewer.PlayLive(Url("live"));
    support::Process player(PlayerCommand(task.playUrl));
    ASSERT_EQ(beforeBreak.Wait(), 0);
    // The engine takes nothing new until the player has read all from before the break, and the source would move on.
    ASSERT_TRUE(WaitUntil([&] { return viewer.HasLogged(Format(" %d.ts finish", kFirstAfterBreak - 1)); }));
    // "All" includes the segment behind the gap, which the player may have passed over (see below).
    for (const int number : {kLost + 1, kFirstAfterBreak - 1}) {
        DecodeFrames(task.playUrl.substr(0, task.playUrl.rfind('/')) + Format("/%d.ts", number));
    }
    // The list no longer slides: a discontinuity before its first entry would not count.
    support::Run(encoder(kSegments - kFirstAfterBreak, 1, kSegments, "append_list"));
    ASSERT_EQ(player.Wait(), 0) << player.Errors();

    std::vector<int> expected;
    std::string recording;
    for (int number = 0; number < kSegments; ++number) {
        recording += support::ReadFile(Format("%s/seg%d.ts", directory.c_str(), number));
        if (number != kLost && number != kFirstAfterBreak) {
            expected.push_back(number);
        }
    }
    support::WriteFile(root / "recording.ts", recording);
    std::vector<int> played = FindSegments(ParseFrames(player.Output()), DecodeFrames(root / "recording.ts"));
    // The player counts entries by their place in the playlist. While a gap is listed its count is one off, so it may
    // play a segment twice, or pass over the one behind the gap.
    played.erase(std::unique(played.begin(), played.end()), played.end());
    if (std::ranges::count(played, kLost + 1) == 0) {
        std::erase(expected, kLost + 1);
    }
    EXPECT_EQ(played, expected);
    EXPECT_EQ(cdn.Requests(Format("/seg%d.ts", kLost)).size(), 1U);
    EXPECT_THAT(viewer.Messages(), IsEmpty());
}

}  // namespace
}  // namespace harness
