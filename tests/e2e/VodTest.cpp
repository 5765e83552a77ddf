// Video on demand from a real CDN to a real player.
#include <gmock/gmock.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "publiclib/Text.h"
#include "testbed/ScriptedHttpServer.h"
#include "tests/e2e/Memory.h"
#include "tests/harness/Ffmpeg.h"
#include "tests/harness/Nginx.h"
#include "tests/harness/Viewer.h"
#include "tests/support/Player.h"

namespace harness {
namespace {

using publiclib::Format;
using testbed::HttpExchange;
using testbed::ScriptedHttpServer;
using testing::Contains;
using testing::StartsWith;

// The local server's, from the play URL.
uint16_t PortOf(const Viewer::Task& task) {
    // Takes what follows the last colon, so the path still hangs on behind the digits ("8123/..."
    // for port 8123) and ToInt has to stop at the first character that is no digit. A URL with
    // another colon behind the port would give a wrong number.
    return static_cast<uint16_t>(publiclib::ToInt(task.playUrl.substr(task.playUrl.rfind(':') + 1)));
}

// A player's connection that decodes nothing.
class Reader {
public:
    // The connection to the engine's local server is made here once and then carries each request
    // of this reader. A reply is therefore read completely before the next request is sent, or the
    // next read would begin in the middle of the old one.
    explicit Reader(const Viewer::Task& task) : m_id(task.id), m_player(PortOf(task)) {}

    // Head and body.
    std::string Playlist() {
        m_player.Send(Player::Get(Format("/vodhls/%d/m3u8?id=%d", m_id, m_id)));
        return m_player.ReadReply();
    }

    // The body alone, without a check of the status: callers compare it with the exact bytes of
    // the segment, and an error page fails that comparison. The index counts from 0, as
    // Clip::segments does.
    std::string Segment(size_t index) {
        m_player.Send(Player::Get(Format("/vodhls/%d/%zu.ts", m_id, index)));
        return m_player.ReadBody();
    }

private:
    int m_id;
    Player m_player;
};

// The number behind each `label` in a log.
std::vector<int> NumbersAfter(std::string_view label, std::string_view log) {
    std::vector<int> numbers;
    // The search goes on one character behind the last match, so a label that stands in the log
    // twice gives two numbers, in log order. Some callers use only the count of the numbers and
    // not their values.
    for (size_t at = log.find(label); at != std::string::npos; at = log.find(label, at + 1)) {
        // Twelve characters hold any 32-bit number with its sign. A label at the very end of the
        // log leaves an empty part, which substr permits, as the start is then equal to the size.
        numbers.push_back(publiclib::ToInt(log.substr(at + label.size(), 12)));
    }
    return numbers;
}

// Waits for `count` more ticks from now on, not for a total since the start. A tick is known by
// the "WatchTime: " that the engine logs.
bool WaitForTicks(const Viewer& viewer, size_t count) {
    const auto ticks = [&] { return NumbersAfter("WatchTime: ", viewer.Log()).size(); };
    // The target is worked out once, when the lambda is made: with 5 ticks logged and a count of 3
    // it stays at 8. Computed inside the body it would move along with the log and never be
    // reached.
    return support::WaitUntil([&, end = ticks() + count] { return ticks() >= end; });
}

TEST(Vod, APlayerDecodesTheSameFramesAsFromTheCdnAlsoAfterSeeks) {
    const support::TempDir root;
    MakeClip(root.Path(), {.seconds = 40, .kbitPerSecond = 400});
    const Nginx cdn(root.Path());
    const std::string source = cdn.Url("/index.m3u8");
    // Short windows, so that a seek lands on what has not been fetched.
    Viewer viewer(R"({"VodEmergencyTimeMax": 2, "VodSafePlayTimeMax": 4, "VodSafePlayTimeMin": 4})");
    const Viewer::Task task = viewer.Play(source);

    // Two jumps ahead and one back, all on the same task, so that each seek meets whatever the one
    // before has left in the cache.
    for (const char* second : {"13", "31", "3"}) {
        const support::Command seek{"-ss", second, "-t", "5"};
        const auto expected = DecodeFrames(source, seek);
        // Two decodes that both failed would be equal as well; this keeps the comparison below
        // from passing on nothing.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(DecodeFrames(task.playUrl, seek), expected) << "from second " << second;
    }
    const auto expected = DecodeFrames(source);
    ASSERT_EQ(expected.size(), 40U * kFramesPerSecond);
    EXPECT_EQ(DecodeFrames(task.playUrl), expected);
    EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();
}

TEST(Vod, APlayerThatGivesUpOnASlowSegmentAndSeeksAheadTakesTheDownloadsAlong) {
    constexpr int kGivenUp = 5;
    constexpr int kSoughtTo = 40;
    const support::TempDir root;
    // Segments of one second make the index equal to the second, so the seek goes from second 5 to
    // second 40 of 60, far beyond what lies near the given-up place.
    const Clip clip = MakeClip(root.Path(), {.seconds = 60, .segmentSeconds = 1, .kbitPerSecond = 400});
    // A slow CDN: half a second for each segment, and a few seconds before it begins the one.
    const ScriptedHttpServer cdn([&](HttpExchange& exchange) {
        constexpr size_t kParts = 5;
        const std::string content = support::ReadFile(root.Path() + exchange.request.path);
        if (!exchange.request.path.ends_with(".ts")) {
            exchange.Serve(content);
            return;
        }
        if (exchange.request.path == Format("/seg%d.ts", kGivenUp)) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            exchange.WaitUntil([&] { return std::chrono::steady_clock::now() >= end; });
        }
        exchange.Send(HttpExchange::Head(200, Format("Content-Length: %zu\r\n", content.size())));
        for (size_t part = 0; part < kParts; ++part) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // The bounds are computed from the whole size, so that rounding loses no byte. A file
            // of 1001 bytes goes out as 200, 200, 200, 200 and 201, which adds up to the declared
            // Content-Length.
            const size_t from = part * content.size() / kParts;
            exchange.Send(std::string_view(content).substr(from, (part + 1) * content.size() / kParts - from));
        }
    });
    Viewer viewer;
    const Viewer::Task task = viewer.Play(cdn.Url("/index.m3u8"));
    Reader reader(task);
    ASSERT_THAT(reader.Playlist(), StartsWith("HTTP/1.1 200 "));

    {
        Player impatient(PortOf(task));
        impatient.Send(Player::Get(Format("/vodhls/%d/%d.ts", task.id, kGivenUp)));
        // The close must hit a download that is under way. The CDN has to have been asked for the
        // segment first; it then holds the answer back for 3 s, and the player leaves after half a
        // second of that.
        ASSERT_TRUE(support::WaitUntil([&] { return cdn.CountRequests(Format("/seg%d.ts", kGivenUp)) > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }  // and closes, as a player does, and asks for another at once
    // Taken after the connection has closed, so the fetches made for the given-up place before
    // that stay out of the list below.
    const size_t soughtAt = viewer.Log().size();
    ASSERT_TRUE(reader.Segment(kSoughtTo) == clip.segments[kSoughtTo]) << viewer.Log();
    ASSERT_TRUE(reader.Segment(kSoughtTo + 1) == clip.segments[kSoughtTo + 1]) << viewer.Log();

    const std::string log = viewer.Log();
    // Only the count matters here: the close is noticed, and noticed once.
    EXPECT_EQ(NumbersAfter(Format("CloseRequest ts:%d.ts", kGivenUp), log).size(), 1U) << log;
    std::vector<int> fetched;  // the segments asked of the CDN from the seek on
    std::istringstream lines(log.substr(soughtAt));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("send request ok") != std::string::npos) {
            // A request line without this label, such as one for a playlist, adds nothing to the
            // list.
            const std::vector<int> sequence = NumbersAfter("download ts(", line);
            fetched.insert(fetched.end(), sequence.begin(), sequence.end());
        }
    }
    // A tick between the close and the seek may still fetch near the old place; from the sought segment on, nothing
    // may pull the downloads back behind the player.
    const auto sought = std::find(fetched.begin(), fetched.end(), kSoughtTo);
    // Without this check an absent segment 40 would leave an empty range, and Each passes on an
    // empty range. With fetches of 6, 40, 41, 42 the test passes; with 6, 40, 7 it fails.
    ASSERT_NE(sought, fetched.end()) << log.substr(soughtAt);
    EXPECT_THAT(std::vector<int>(sought, fetched.end()), testing::Each(testing::Ge(kSoughtTo))) << log.substr(soughtAt);
    EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();
}

// ---- A CDN that fails ----

struct Fault {
    // Becomes the last part of the test's name through PrintTo, so it must be unique in the table
    // and hold only letters, digits and underscores.
    const char* name;
    // How the bad server answers for a file of these bytes; null when it refuses connections.
    void (*answer)(HttpExchange&, std::string_view content);
    // When true, playlists are answered properly and the fault shows only at the segments, after
    // the engine has already accepted this server.
    bool servesPlaylist;
};

void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.name;
}

void NotFound(HttpExchange& exchange, std::string_view /*content*/) {
    exchange.Reply(404, "not here");
}

void Stall(HttpExchange& /*exchange*/, std::string_view /*content*/) {}

void StallInTheBody(HttpExchange& exchange, std::string_view content) {
    // Promises the whole length and then sends a third, 66'666 of the first segment's 200'000
    // bytes, so the client can tell that more is due but never gets it.
    exchange.Send(HttpExchange::Head(200, Format("Content-Length: %zu\r\n", content.size())));
    exchange.Send(content.substr(0, content.size() / 3));
}

void Cut(HttpExchange& exchange, std::string_view content) {
    exchange.ServeCut(content, content.size() / 20);
}

const Fault kFaults[] = {
    {"IsDead", nullptr, false}, {"HasNothing", NotFound, false},   {"HasNoSegments", NotFound, true},
    {"Stalls", Stall, false},   {"StallsOnSegments", Stall, true}, {"StallsInsideSegments", StallInTheBody, true},
    {"CutsBodies", Cut, false}, {"CutsSegments", Cut, true},
};

class FirstCdn : public testing::TestWithParam<Fault> {};

TEST_P(FirstCdn, AndTheSecondDeliversTheExactBytes) {
    const Fault fault = GetParam();
    const support::TempDir root;
    std::vector<std::string> segments;
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (unsigned index = 0; index < 4; ++index) {
        // Each segment has its own length, from 200'000 to 202'997 bytes, so one delivered in the
        // place of another cannot pass the comparison.
        segments.push_back(support::RandomBytes(200'000 + index * 999, index));
        support::WriteFile(root / Format("seg%u.ts", index), segments.back());
        playlist += Format("#EXTINF:2.0,\nseg%u.ts\n", index);
    }
    support::WriteFile(root / "index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    const Nginx good(root.Path());
    const support::RefusingPort dead;
    const ScriptedHttpServer bad([&](HttpExchange& exchange) {
        const std::string content = support::ReadFile(root.Path() + exchange.request.path);
        if (fault.servesPlaylist && exchange.request.path.ends_with(".m3u8")) {
            exchange.Serve(content);
        } else {
            fault.answer(exchange, content);
        }
    });
    // A null `answer` selects the port that refuses connections. The scripted server is then never
    // addressed, so its handler does not call the null pointer.
    const int firstPort = fault.answer != nullptr ? bad.Address().port : dead.Address().port;

    Viewer viewer;
    const Viewer::Task task =
        viewer.Play(Format("http://127.0.0.1:%d/index.m3u8;", firstPort) + good.Url("/index.m3u8"));
    Reader reader(task);
    ASSERT_THAT(reader.Playlist(), StartsWith("HTTP/1.1 200 ")) << viewer.Log();
    for (size_t index = 0; index < segments.size(); ++index) {
        ASSERT_TRUE(reader.Segment(index) == segments[index]) << index << viewer.Log();
    }
    // The faulty server stands first in the list, so this shows that the engine really moved on to
    // the second.
    EXPECT_GT(good.BytesServed(), 0);
    EXPECT_THAT(viewer.Messages(), testing::Each(StartsWith("204 ")));
    EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();
}

INSTANTIATE_TEST_SUITE_P(Vod, FirstCdn, testing::ValuesIn(kFaults), testing::PrintToStringParamName());

TEST(Vod, WithEveryCdnDeadAllAreToldAndTheEngineWaitsForItsTicks) {
    // Comes to 77822, the number expected behind the task's id in the message.
    constexpr int kRequestNotSent = 11000 + 0x10506;
    constexpr size_t kRetriesPerTick = 2 * 3 + 1;  // three for each URL, and the one that was put off
    const support::TempDir root;
    const Clip clip = MakeClip(root.Path(), {.seconds = 4});
    Nginx first(root.Path());
    Nginx second(root.Path());
    // Both servers are started and then stopped, so that their URLs name real ports where nothing
    // listens. The second must come back on the same port, as the task keeps the URL it was given.
    first.Stop();
    second.Stop();
    Viewer viewer;
    const Viewer::Task task = viewer.Play(first.Url("/index.m3u8;") + second.Url("/index.m3u8"));

    EXPECT_THAT(Reader(task).Playlist(), StartsWith("HTTP/1.1 404 "));
    EXPECT_THAT(viewer.Messages(), Contains(Format("200 %d %d", task.id, kRequestNotSent)));

    ASSERT_TRUE(WaitForTicks(viewer, 3));
    const std::string log = viewer.Log();
    // The extra one allows for the attempts before the first tick: after 3 ticks at most 7 * 4 =
    // 28 failures may be logged. Both counts come from one copy of the log, so a tick in between
    // cannot skew them.
    EXPECT_LE(NumbersAfter("update m3u8 failed", log).size(),
              kRetriesPerTick * (NumbersAfter("WatchTime: ", log).size() + 1));

    second.Start();
    // No player is connected at this point, so these bytes are fetched because the engine tries
    // again by itself.
    ASSERT_TRUE(support::WaitUntil([&] { return second.BytesServed() > 0; }));
    EXPECT_EQ(DecodeFrames(task.playUrl), DecodeFrames(clip.playlistPath));
    EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();
}

// ---- Memory ----

TEST(Vod, AClipSeveralTimesTheCacheLimitKeepsTheCacheNearIt) {
    constexpr int kLimitMB = 8;
    constexpr int kSegmentsPerTick = 3;  // of half a megabyte each
    const support::TempDir root;
    // 64 segments of about 500'000 bytes make some 32 MB, four times the limit.
    const Clip clip = MakeClip(root.Path(), {.seconds = 64, .segmentSeconds = 1, .kbitPerSecond = 4000});
    const Nginx cdn(root.Path());
    Viewer viewer(Format(R"({"VodMaxCacheSizeMB": %d, "MaxUseMemoryMB": %d, "VodMaxTsUnreadTime": 100,
                             "VodRemainTimeMin": 2})",
                         kLimitMB, kLimitMB));
    const Viewer::Task task = viewer.Play(cdn.Url("/index.m3u8"));
    Reader reader(task);
    ASSERT_THAT(reader.Playlist(), StartsWith("HTTP/1.1 200 "));

    int64_t clipBytes = 0;
    for (size_t index = 0; index < clip.segments.size(); ++index) {
        ASSERT_TRUE(reader.Segment(index) == clip.segments[index]) << index;
        clipBytes += std::ssize(clip.segments[index]);
        // Memory is released at the ticks, so the reader keeps to their pace.
        ASSERT_TRUE((index + 1) % kSegmentsPerTick != 0 || WaitForTicks(viewer, 1));
    }

    const std::vector<int> sizesMB = NumbersAfter("cacheSize: ", viewer.Log());
    // Up to 12 MB is allowed for what arrives between two ticks. Each would also pass on an empty
    // list, so the next line asks for at least one size of 7 MB or more, which shows that the
    // cache did fill.
    EXPECT_THAT(sizesMB, testing::Each(testing::Le(kLimitMB * 3 / 2)));
    EXPECT_THAT(sizesMB, Contains(testing::Ge(kLimitMB - 1)));
    // The server's count may lag behind the last reply, hence the wait. The exact comparison
    // follows because a segment fetched a second time would push the count above the clip's size.
    EXPECT_TRUE(support::WaitUntil([&] { return cdn.BytesServed() >= clipBytes; }));
    EXPECT_EQ(cdn.BytesServed(), clipBytes) << "nothing is released before it is read";
    EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();
}

TEST(Vod, ASegmentThatDeclaresTwoGigabytesIsLeftForTheNextUrl) {
    constexpr int kLimitMB = 20;
    const support::TempDir root;
    const Clip clip = MakeClip(root.Path(), {.seconds = 8});
    const Nginx good(root.Path());
    const ScriptedHttpServer bad([&](HttpExchange& exchange) {
        if (exchange.request.path.ends_with(".m3u8")) {
            exchange.Serve(support::ReadFile(root.Path() + exchange.request.path));
            return;
        }
        // Bytes without end, for all that a client can tell.
        exchange.Send(HttpExchange::Head(200, "Content-Length: 2000000000\r\n"));
        const std::string junk(64 * 1024, '!');
        // The same 64 KiB are sent up to 30'518 times, so the test itself never holds the two
        // gigabytes in memory.
        for (int64_t sent = 0; sent < 2'000'000'000; sent += std::ssize(junk)) {
            exchange.Send(junk);
        }
    });
    Viewer viewer(Format(R"({"VodMaxCacheSizeMB": %d, "MaxUseMemoryMB": %d})", kLimitMB, kLimitMB));
    // Must be read before the play begins, as it is what the peak is measured against.
    const double idle = StatusMiB(viewer.GetProcess().Pid(), "VmRSS:");
    const Viewer::Task task = viewer.Play(bad.Url("/index.m3u8;") + good.Url("/index.m3u8"));
    Reader reader(task);
    ASSERT_THAT(reader.Playlist(), StartsWith("HTTP/1.1 200 ")) << viewer.Log();
    for (size_t index = 0; index < clip.segments.size(); ++index) {
        ASSERT_TRUE(reader.Segment(index) == clip.segments[index]) << index;
    }
    // VmHWM is the highest resident size the process has ever had, so a short peak counts even if
    // the memory has been released by now.
    const double peak = StatusMiB(viewer.GetProcess().Pid(), "VmHWM:") - idle;
    std::cout << peak << " MiB above idle at the peak\n";
    EXPECT_LE(peak, kLimitMB * kToolFactor);
    EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();
}

}  // namespace
}  // namespace harness
