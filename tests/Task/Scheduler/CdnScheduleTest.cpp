// Schedulers against a CDN alone.
#include <sys/resource.h>

#include <cstring>

#include "Task/Cdn/MemoryBackOff.h"
#include "Task/Scheduler/DebugPicture.h"
#include "Utils/Json.h"
#include "Utils/Utils.h"
#include "publiclib/Tick.h"
#include "tests/Task/Scheduler/SchedulerFixture.h"

namespace vexp2p {
namespace {

using namespace testing;
using ServerType = Reportor::ServerType;
using support::CountLogLines;

// Refused connections reach no server that could count them, so the tests count these log lines
// instead.
constexpr const char* kPlaylistAttempt = "http[999] try to connect server";
constexpr const char* kPlaylistFailure = "update m3u8 failed";

// Answers the head and the first `bytes` of the body, then stalls.
void ServeStart(testbed::HttpExchange& exchange, const std::string& content, size_t bytes) {
    // The head promises the full length and the exchange stays open, so the client goes on waiting
    // for the rest.
    exchange.Send(exchange.Head(200, "Content-Length: " + std::to_string(content.size()) + "\r\n") +
                  content.substr(0, bytes));
}

class Vod : public SchedulerFixture {
protected:
    // Without peers, each segment has to come from the scripted server.
    Vod() { GlobalConfig::VodP2PEnable = false; }

    // Five segments fill the buffer up to the safe-play time.
    const Clip m_clip{20, 30};
};

TEST_F(Vod, FillsTheBufferWithoutATickAndRefillsItBelowTheEmergencyTime) {
    Serve(m_clip);
    Start(TaskType::Vod, Url());
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_cache->GetFigures().filledCount, 5);
    // Five segments of 30 s are held; without the one being played, 4 x 30 = 120 s remain.
    EXPECT_EQ(m_scheduler->GetRemainTime(), 120);

    // Now 90 s lie ahead, which is still enough, so the tick starts nothing.
    EXPECT_TRUE(Plays(1, m_clip.segments[1]));
    Tick();
    EXPECT_FALSE(IsDownloading());

    // With 60 s ahead the tick refills: segments 5 and 6 bring the buffer back to 120 s and the
    // requests to 5 + 2 = 7.
    EXPECT_TRUE(Plays(2, m_clip.segments[2]));
    Tick();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_server.CountRequests(".ts"), 7);
}

TEST_F(Vod, KeepsToTheMemoryBudgetWithinASecond) {
    GlobalConfig::VodMaxCacheSizeMB = 1;
    Serve(Clip(10, 10, 300'000));
    Start(TaskType::Vod, Url());
    ASSERT_TRUE(Settle());
    // Three segments make 900,000 bytes, below 1 MiB, so a fourth is fetched; at 1,200,000 the
    // budget is spent. It may be exceeded by less than one segment.
    EXPECT_EQ(m_cache->GetFigures().filledCount, 4);
}

TEST_F(Vod, AStartTimeFetchesTheHeadAndThenGoesOnFromThere) {
    m_server.SetHandler([clip = m_clip](Exchange& exchange) {
        Clip::SequenceOf(exchange.request) == kNoSequence ? exchange.Serve(clip.Playlist(5, 20)) : clip.Serve(exchange);
    });
    Create(TaskType::Vod, Url());
    // The start time has to be set between creation and start. The list begins with segment 5, and
    // 370 s lie in its thirteenth segment (360 to 390 s), which is number 17. The first two, 5 and
    // 6, are fetched before it.
    m_scheduler->SetPlayStartTime(370);
    Start();
    ASSERT_TRUE(Settle());
    EXPECT_THAT(m_server.Requests(),
                Pointwise(Truly([](auto pair) { return Clip::SequenceOf(std::get<0>(pair)) == std::get<1>(pair); }),
                          std::vector{kNoSequence, 5, 6, 17, 18, 19}));
}

TEST_F(Vod, AnnouncesTheEndOfAnAdvertOrLoopItemOnce) {
    Serve(Clip(2, 5));
    for (const TaskType type : {TaskType::Vod, TaskType::Advert, TaskType::LoopVideo}) {
        Start(type, Url());
        ASSERT_TRUE(Settle());
        Tick();
    }
    // The events of all three runs are collected here. The Vod run adds none, and the tick after
    // the end adds no second one.
    EXPECT_THAT(m_events, ElementsAre(Pair(600, "4711"), Pair(208, "4711")));
}

// ---- Emergencies ----

TEST_F(Vod, EmergenciesTakeTheSlaveThenQueueAndAClosedRequestMakesRoom) {
    // Returning true tells Serve that the exchange has been dealt with. As nothing was sent, the
    // requests for 0 and 10 stay open and keep their downloaders busy.
    Serve(m_clip, [](Exchange&, int sequence) { return sequence == 0 || sequence == 10; });
    Start(TaskType::Vod, Url());
    ASSERT_TRUE(AwaitRequest("/0.ts"));
    m_scheduler->CloseRequest(SegmentName(0));
    // Segment 10 takes the free slave and 15 has to queue. The repeated calls must not add
    // requests, and 99 and -1 are not in the list.
    for (const int sequence : {10, 10, 15, 15, 99, -1}) {
        AskFor(sequence);
    }
    EXPECT_TRUE(Cdn().Master().IsBusyWith(0)) << "nothing else wanted the downloader";
    EXPECT_TRUE(Cdn().Slave().IsBusyWith(10));

    // Now 15 is waiting, so the same call that had no effect before frees the master for it.
    m_scheduler->CloseRequest(SegmentName(0));
    support::RunEvents();
    Tick();
    ASSERT_TRUE(AwaitSegment(15));
    EXPECT_TRUE(AwaitRequest("/10.ts"));
    EXPECT_EQ(m_server.CountRequests("/10.ts"), 1);
    EXPECT_EQ(m_server.CountRequests("/15.ts"), 1);
}

TEST_F(Vod, WhatThePlayerWaitsForCompletesThoughTheBufferBehindItIsFull) {
    Serve(m_clip);
    Start(TaskType::Vod, Url());
    ASSERT_TRUE(Settle());

    // A peer owes part of it, and the CDN answers each request with a little only.
    m_cache->ClearTsCache(0);
    m_cache->SetTsSize(0, std::ssize(m_clip.segments[0]));
    // No peer will ever deliver these ten pieces, so the CDN has to fetch them as well, or the
    // player would wait for good.
    m_cache->SetPieceState(0, 40, 10, PieceState::PeerRequested);
    m_server.SetHandler([segment = m_clip.segments[0]](Exchange& exchange) {
        const auto& request = exchange.request;
        // At most 16,384 bytes for each request, so the segment of 70,000 bytes takes several. The
        // buffer behind it is full and no tick comes, so each short reply itself has to lead to
        // the next request.
        exchange.ServeRange(segment, request.from, std::min(request.from + 16383, request.to));
    });
    AskFor(0);
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Plays(0, m_clip.segments[0]));
}

TEST_F(Vod, AnEndedRequestTakesBackItsOwnMarksOnly) {
    const std::string content = m_clip.segments[10];
    Serve(m_clip, [content](Exchange& exchange, int sequence) {
        if (sequence == 10) {
            ServeStart(exchange, content, 5000);
        }
        return sequence == 10;
    });
    Start(TaskType::Vod, Url());
    ASSERT_TRUE(Settle());
    m_cache->SetTsSize(10, std::ssize(content));
    // Piece 20 is already held, which ends the HTTP request in front of it: pieces 0 to 19 are
    // asked for. The peers' pieces 30 to 32 lie outside that range.
    m_cache->WriteData(10, std::ssize(content), 20 * kPieceSize, content.substr(20 * kPieceSize, kPieceSize),
                       DataSource::Http);
    m_cache->SetPieceState(10, 30, 3, PieceState::PeerRequested);

    AskFor(10);
    // The 5000 bytes fill four whole pieces, so 16 of the 20 keep their mark until the request
    // ends.
    ASSERT_TRUE(support::WaitUntil([&] { return CountPieces(PieceState::HttpRequested) == 16; }));
    Stop();
    EXPECT_EQ(CountPieces(PieceState::HttpRequested), 0);
    EXPECT_EQ(CountPieces(PieceState::PeerRequested), 3);
    // The started fifth piece is dropped with the request, and the next range begins with it
    // again.
    EXPECT_EQ(m_cache->GetFirstHttpRange(10), (ByteRange{4 * kPieceSize, 20 * kPieceSize - 1}));
}

// ---- A CDN that misbehaves ----

TEST_F(Vod, TheSecondUrlDeliversWhateverTheFirstDoesToSegments) {
    const std::string content = m_clip.segments[0];
    // Four ways to fail: two error statuses, a body that ends too early, and a part of the segment
    // that was not asked for, which must not be stored at the wrong place.
    const std::pair<const char*, std::function<void(Exchange&)>> faults[] = {
        {"404", [](Exchange& exchange) { exchange.Reply(404); }},
        {"500", [](Exchange& exchange) { exchange.Reply(500); }},
        {"cut", [content](Exchange& exchange) { exchange.ServeCut(content, 3000); }},
        {"other range", [content](Exchange& exchange) { exchange.ServeRange(content, 65536, 69999); }},
    };
    for (const auto& [name, fault] : faults) {
        SCOPED_TRACE(name);
        Serve(m_clip, [misbehave = fault](Exchange& exchange, int sequence) {
            const bool isBad = sequence != kNoSequence && exchange.request.path.starts_with("/a/");
            if (isBad) {
                misbehave(exchange);
            }
            return isBad;
        });
        Start(TaskType::Vod, Url("a") + ";" + Url("b"));
        // Waiting for the fifth segment shows that the second URL goes on delivering after the
        // switch, not just once.
        ASSERT_TRUE(AwaitSegment(4));
        EXPECT_TRUE(Plays(0, content));
        EXPECT_EQ(m_scheduler->GetCurrentUrl(), Url("b"));
        EXPECT_EQ(m_scheduler->GetLastError().code, 0);
    }
    // One switch for each of the four faults; the report names the URL that was left, not the new
    // one.
    EXPECT_THAT(QualityReports(ServerType::UrlSwitch),
                AllOf(SizeIs(4), Contains(Has({{"errCode", "66838"},
                                               {"svrRetCode", "404"},
                                               {"switchUrlTimes", "1"},
                                               {"url", Utils::URLEncode(Url("a"))}}))));
    // Three tries are the number of failures that leads to a switch for errors such as a 500.
    EXPECT_THAT(QualityReports(ServerType::Segment),
                Contains(Has({{"tryTimes", "3"}, {"svrRetCode", "500"}, {"svrIP", "127.0.0.1"}, {"keyID", kKey}})));
    // Each of the four runs fetches one playlist from each URL, which makes eight.
    EXPECT_THAT(QualityReports(ServerType::Playlist), AllOf(SizeIs(8), Each(Has({{"errCode", "0"}}))));
}

TEST_F(Vod, TwoRefusalsByTheFirstUrlDoNotCostTheSecond) {
    // Shared ownership, because a handler may still be waiting for the flag when the test body has
    // ended.
    const auto isReleased = std::make_shared<std::atomic<bool>>();
    Serve(m_clip, [isReleased](Exchange& exchange, int sequence) {
        const bool isBad = sequence != kNoSequence && exchange.request.path.starts_with("/a/");
        if (isBad && exchange.WaitUntil([&] { return isReleased->load(); })) {
            exchange.Reply(404);
        }
        return isBad;
    });
    Start(TaskType::Vod, Url("a") + ";" + Url("b"));
    ASSERT_TRUE(AwaitRequest("/0.ts"));
    // The master already waits for segment 0, so this occupies the slave and both requests are
    // open at the first URL. Their refusals then come together, and the second must not be charged
    // to the URL that has just been switched to.
    AskFor(10);
    *isReleased = true;
    ASSERT_TRUE(AwaitSegment(10));
    EXPECT_EQ(m_scheduler->GetLastError().code, 0);
    EXPECT_THAT(QualityReports(ServerType::UrlSwitch), SizeIs(1));
}

TEST_F(Vod, ASegmentThatChangedItsSizeIsFetchedAfreshAndNeverMixed) {
    const std::string newer = support::RandomBytes(90'000, 99);
    Serve(m_clip, [newer, older = m_clip.segments[0]](Exchange& exchange, int sequence) {
        if (sequence == 0) {
            // Request 0 was the playlist, so index 1 is the first try for the segment: 40,000 of
            // 70,000 bytes arrive. Later tries get content with another size, and the pieces of
            // the old one must be thrown away.
            exchange.request.index == 1 ? exchange.ServeCut(older, 40'000) : exchange.Serve(newer);
        }
        return sequence == 0;
    });
    Start(TaskType::Prepare, Url());
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Plays(0, newer));
    // The counter keeps the 39 whole pieces of the first try although they were discarded. Added
    // to them are the 90,000 bytes of the new content and the 70,001 of segment 1.
    EXPECT_EQ(m_cache->GetFigures().counters.http, 39 * kPieceSize + 90'000 + 70'001) << "nothing of the refused reply";
    EXPECT_THAT(QualityReports(ServerType::Segment), Contains(Has({{"errCode", "66842"}})));
}

TEST_F(Vod, AReplyThatNamesNoSizeIsNotStoredInASegmentOfKnownSize) {
    Serve(m_clip);
    Start(TaskType::Vod, Url());
    ASSERT_TRUE(Settle());

    // The size is known beforehand, as if learnt elsewhere. A reply without a length cannot be
    // compared with it, so its bytes are dropped and the segment is asked for again.
    m_cache->SetTsSize(10, std::ssize(m_clip.segments[10]));
    Serve(m_clip, [this](Exchange& exchange, int sequence) {
        const bool isFirst = sequence == 10 && m_server.CountRequests("/10.ts") == 1;
        if (isFirst) {
            exchange.Send(Exchange::Head(200, "") + std::string(5000, '!'));
            exchange.Close();
        }
        return isFirst;
    });
    AskFor(10);
    ASSERT_TRUE(AwaitSegment(10));
    EXPECT_TRUE(Plays(10, m_clip.segments[10]));
}

// A segment that could never fit the memory budget is a broken reply, as one beyond 31 bits is: the next URL delivers.
TEST_F(Vod, ASegmentBeyondTheMemoryBudgetIsLeftForTheNextUrl) {
    constexpr const char* kNoMemory = "66823";
    GlobalConfig::MaxUseMemoryMB = 1;
    // The budget is 1,048,576 bytes, so the first length exceeds it by one. Without a declared
    // length, the excess shows only as the data grows.
    const std::pair<const char*, std::string> heads[] = {
        {"declared just beyond", "Content-Length: 1048577\r\n"},
        {"declared 2 GB", "Content-Length: 2000000000\r\n"},
        {"not declared", ""},
    };
    // The reports of earlier rounds stay in the list, so each round has to find more refusals than
    // the last one, not just one.
    const auto countRefusals = [&] {
        return std::ranges::count_if(QualityReports(ServerType::Segment),
                                     [&](const Keys& keys) { return keys.at("errCode") == kNoMemory; });
    };
    int64_t refusals = 0;
    for (const auto& [name, head] : heads) {
        SCOPED_TRACE(name);
        Serve(m_clip, [head = head](Exchange& exchange, int sequence) {
            const bool isBad = sequence == 0 && exchange.request.path.starts_with("/a/");
            if (isBad) {
                // Without end, for all that a client can tell.
                exchange.Send(Exchange::Head(200, head));
                const std::string junk(64 * 1024, '!');
                // The loop is bounded so that the handler comes to an end by itself, far beyond
                // the budget.
                for (int64_t sent = 0; sent < 2'000'000'000; sent += std::ssize(junk)) {
                    exchange.Send(junk);
                }
            }
            return isBad;
        });
        Start(TaskType::Vod, Url("a") + ";" + Url("b"));
        ASSERT_TRUE(AwaitSegment(0));
        EXPECT_TRUE(Plays(0, m_clip.segments[0]));
        EXPECT_EQ(m_scheduler->GetCurrentUrl(), Url("b"));
        EXPECT_GT(countRefusals(), refusals);
        refusals = countRefusals();
    }
}

// As on a device short of memory: while it lives, the process's address space may grow by `extraMiB` at most.
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(int extraMiB) {
        getrlimit(RLIMIT_AS, &m_original);
        const std::string status = support::ReadFile("/proc/self/status");
        // VmSize is given in KiB. The number is read up to the unit behind it, and leading blanks
        // are skipped.
        const rlim_t usedKiB = std::stoull(status.substr(status.find("VmSize:") + std::strlen("VmSize:")));
        rlimit capped = m_original;
        // Both parts are turned into bytes: KiB by a shift of 10, MiB by one of 20. Just the soft
        // limit is lowered, so the destructor can raise it again without special rights.
        capped.rlim_cur = (usedKiB << 10) + (rlim_t{static_cast<unsigned>(extraMiB)} << 20);
        setrlimit(RLIMIT_AS, &capped);
    }
    ~AddressSpaceCap() { setrlimit(RLIMIT_AS, &m_original); }
    // A copy would lift the limit at its own end, while the first object still counts on it.
    AddressSpaceCap(const AddressSpaceCap&) = delete;
    AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;

private:
    rlimit m_original{};
};

// The segment fits the budget, not the memory: the first write that finds none ends the transfer, the player's
// application hears of it, and neither the ticks nor a polling player ask again before the wait is over.
TEST_F(Vod, ASegmentWhoseBufferCannotBeHadFailsWithNoMemoryAndIsAskedAgainOnlyAfterAWait) {
    // The 48 MiB are allocated before the cap is set. Under a cap of 32 MiB more, the cache cannot
    // get a buffer of that size.
    const Clip large(1, 10, 48 << 20);
    std::atomic<bool> isShort = true;
    Serve(large, [&](Exchange& exchange, int sequence) {
        if (sequence == 0 && isShort) {
            // Sends 64 KiB at most, so the server in the same process needs little memory of its
            // own under the cap.
            ServeStart(exchange, large.segments[0], 64 * 1024);
        }
        return sequence == 0 && isShort;
    });
    const auto requests = [&] { return m_server.CountRequests("/0.ts"); };
    const auto hasFailed = [&](int count) {
        return support::RunEventsUntil([&] { return CountLogLines("cannot be held, no memory") >= count; });
    };
    {
        const AddressSpaceCap cap(32);
        Start(TaskType::Vod, Url());
        ASSERT_TRUE(support::RunEventsUntil(
            [&] { return m_scheduler->GetLastError().code == static_cast<int>(HttpError::NoMemory); }));
        ASSERT_TRUE(hasFailed(1));
        EXPECT_THAT(QualityReports(ServerType::Segment), Contains(Has({{"errCode", "66823"}})));
        EXPECT_EQ(m_cache->GetFigures().counters.http, 0) << "nothing stored";
        // Both ways to a new request are tried within the wait: the polling player and the tick.
        AskFor(0);
        Tick();
        EXPECT_EQ(requests(), 1) << "within the first wait";

        // The waits: 1 s, then 2 s.
        publiclib::Tick::Advance(MemoryBackOff::kFirstWaitMs);
        Tick();
        ASSERT_TRUE(hasFailed(2));
        EXPECT_EQ(requests(), 2);
        publiclib::Tick::Advance(MemoryBackOff::kFirstWaitMs);
        // One of the two seconds has passed. A wait that had not doubled would be over by now and
        // would let a third request through.
        AskFor(0);
        Tick();
        EXPECT_EQ(requests(), 2);
        publiclib::Tick::Advance(MemoryBackOff::kFirstWaitMs);
        Tick();
        ASSERT_TRUE(hasFailed(3));
        EXPECT_EQ(requests(), 3);
        EXPECT_EQ(m_scheduler->GetLastError().code, static_cast<int>(HttpError::NoMemory));
    }
    isShort = false;
    // The cap ended with the block above. The third failure started a wait of 4 s, and the longest
    // wait covers it.
    publiclib::Tick::Advance(MemoryBackOff::kLongestWaitMs);
    Tick();
    ASSERT_TRUE(AwaitSegment(0));
    EXPECT_TRUE(Plays(0, large.segments[0]));
    EXPECT_EQ(m_scheduler->GetLastError().code, 0);
    EXPECT_EQ(m_scheduler->GetCurrentUrl(), Url()) << "no switch: the server is not to blame";
}

TEST_F(Vod, DeadPlaylistsAreRetriedThreeTimesForEachUrlBetweenTicks) {
    Start(TaskType::Vod, RefusedUrl() + "a;" + RefusedUrl() + "b");
    // Two URLs with three retries each make six, and with the first attempt seven. The tick allows
    // another seven, and the exact count shows that no attempt comes in between.
    for (const int attempts : {7, 14}) {
        ASSERT_TRUE(AwaitLog(kPlaylistFailure, attempts));
        EXPECT_EQ(CountLogLines(kPlaylistAttempt), attempts);
        EXPECT_GT(m_scheduler->GetLastError().code, 0);
        EXPECT_FALSE(m_scheduler->GetLastError().IsHttpStatus());
        Tick();
    }
}

TEST_F(Vod, AnUnusablePlaylistEndsInAnError) {
    m_server.SetHandler([](Exchange& exchange) { exchange.Serve("#EXTM3U\n#EXT-X-ENDLIST\n"); });
    // Three errors by different ways: no URL at all, a scheme that is not supported, and a
    // playlist that arrives but lists no segment.
    const std::pair<std::string, HttpError> cases[] = {
        {"", HttpError::BadUrl}, {"https://127.0.0.1/index.m3u8", HttpError::BadUrl}, {Url(), HttpError::BadReply}};
    for (const auto& [urls, error] : cases) {
        Start(TaskType::Vod, urls);
        ASSERT_TRUE(support::RunEventsUntil([&] { return m_scheduler->GetLastError().code != 0; })) << urls;
        EXPECT_EQ(m_scheduler->GetLastError().code, static_cast<int>(error)) << urls;
    }
}

TEST_F(Vod, APollingPlayerDoesNotLiftTheRetryBudgetAndHearsOfTheError) {
    m_server.SetHandler(
        [playlist = m_clip.Playlist(0, 3, "http://:/")](Exchange& exchange) { exchange.Serve(playlist); });
    Start(TaskType::Vod, Url());
    ASSERT_TRUE(Settle());
    int ticks = 0;
    for (; m_scheduler->GetLastError().code == 0 && ticks < 10; ++ticks) {
        Tick();
        for (int poll = 0; poll < 20; ++poll) {
            AskFor(0);
            ASSERT_TRUE(Settle());
        }
    }
    EXPECT_NE(m_scheduler->GetLastError().code, 0);
    // A tick allows four tries, one and three retries. If the error came after five ticks, at most
    // 24 reports would be allowed, against 100 polls.
    EXPECT_LE(std::ssize(QualityReports(ServerType::Segment)), 4 * (ticks + 1));
}

// ---- Start, stop and the end of a task ----

TEST_F(Vod, ANewRunNeverShowsTheErrorOfTheLast) {
    m_server.SetHandler([](Exchange& exchange) { exchange.Reply(500); });
    Start(TaskType::Vod, Url());
    // One URL gives one attempt and three retries, so the run has used up its tries here.
    ASSERT_TRUE(AwaitLog(kPlaylistFailure, 4));
    EXPECT_EQ(m_scheduler->GetLastError().httpStatus, 500);

    Serve(m_clip);
    m_scheduler->Stop();
    m_scheduler->Start();
    // Checked straight after the restart, before a new reply could have cleared the error.
    EXPECT_EQ(m_scheduler->GetLastError().code, 0);
    Start();
    ASSERT_TRUE(Settle());
    // Four failed fetches from the first run and one from the second.
    EXPECT_EQ(m_server.CountRequests("m3u8"), 5) << "the second start leaves the running fetch alone";
}

TEST_F(Vod, TheEndOfAClosedRequestDoesNotTouchTheNextOne) {
    const auto isReleased = std::make_shared<std::atomic<bool>>();
    Serve(m_clip, [isReleased](Exchange& exchange, int sequence) {
        if (sequence == 0 && exchange.WaitUntil([&] { return isReleased->load(); })) {
            exchange.Reply(404);
        }
        return sequence == 0;
    });
    Start(TaskType::Vod, Url());
    ASSERT_TRUE(AwaitRequest("/0.ts"));

    // The failure is queued behind all three.
    m_scheduler->Stop();
    m_scheduler->Start();
    // This request belongs to the new run, while the old one for segment 0 is still open at the
    // server. Its 404, released afterwards, must not be taken for a failure of segment 10.
    m_scheduler->EmergencyDownloadTS(10);
    *isReleased = true;
    ASSERT_TRUE(support::WaitUntil([] { return CountLogLines("httpReturnCode: 404") == 1; }));
    ASSERT_TRUE(AwaitSegment(10));
    EXPECT_EQ(m_scheduler->GetLastError().code, 0);
}

TEST_F(Vod, CanBeDestroyedWhileDataAndEventsFlow) {
    const auto timer = publiclib::GetInstance<publiclib::TimerThread>();
    Serve(Clip(100, 1, 20'000));
    // The timer thread now drives the events, so they run at the same time as the creation and
    // destruction below.
    timer->Start();
    for (int round = 0; round < 20; ++round) {
        // Creating the next scheduler destroys the one before it, in the middle of its downloads.
        Create(round % 2 == 0 ? TaskType::Vod : TaskType::Live, Url());
        m_scheduler->Start();
        m_scheduler->EmergencyDownloadTS(50);
        // The number of segments waited for grows with the round, so the schedulers are destroyed
        // at different stages of their work.
        EXPECT_TRUE(support::WaitUntil([&] { return m_cache->GetFigures().filledCount >= round; }));
    }
    // The last scheduler goes while the timer still runs; joining first would take the overlap out
    // of this round.
    Destroy();
    timer->Join();
    WaitForNoConnections();
}

// ---- What a task tells about itself ----

TEST_F(Vod, ReportsEachIntervalAtAChangeOfTypeAndOnceAtTheEnd) {
    GlobalConfig::ReportInterval = 3;
    Serve(Clip(2, 5));
    Create(TaskType::Prepare, Url());
    m_scheduler->SetPlayID("play-1");
    m_scheduler->SetIsCharge(true);
    m_scheduler->Start();
    m_scheduler->SetTaskType(TaskType::Vod);
    // Setting the same type again is no change and must not add a report.
    m_scheduler->SetTaskType(TaskType::Vod);
    ASSERT_TRUE(Settle());
    m_scheduler->SetPlayerRemainTime(12.7F);
    while (Reports(ReportStep::Periodic).empty()) {
        support::RunTicks();
    }
    GlobalInfo::NetworkState = 0;
    Stop();
    Destroy();

    // The report names the type that ended: 4 stands for Prepare here, while the later reports
    // show 0 for Vod.
    EXPECT_THAT(Reports(ReportStep::TypeChange), ElementsAre(Has({{"taskType", "4"}})));
    ASSERT_THAT(Reports(ReportStep::Periodic), SizeIs(1));
    ASSERT_THAT(Reports(ReportStep::Stop), SizeIs(1));
    const Keys periodic = Reports(ReportStep::Periodic)[0];
    const Keys last = Reports(ReportStep::Stop)[0];
    // The two segments have 70,000 and 70,001 bytes, together 140,001. The player's 12.7 s are cut
    // to 12, not rounded.
    EXPECT_THAT(periodic, Has({{"playID", "play-1"},
                               {"keyID", kKey},
                               {"taskType", "0"},
                               {"http", "140001"},
                               {"p2p", "0"},
                               {"playableTime", "5"},
                               {"totalDuration", "10"},
                               {"playerRemainTime", "12"},
                               {"isCharge", "1"},
                               {"p2pFlag", "5"},
                               {"vodMaxCacheSize", "100"},
                               {"nat5PunchElapse", "0"}}));
    EXPECT_GE(std::stoi(periodic.at("watchTime")), 3);
    // Traffic is counted since the last report, so the final one shows 0, as nothing was loaded in
    // between.
    EXPECT_THAT(last, Has({{"http", "0"}, {"p2pFlag", "7"}, {"lastErrorCode", "0"}, {"httpReturnCode", "206"}}));
    EXPECT_THAT(last, Not(Contains(Key("totalCacheSize"))));
    // The number of keys is fixed as well, so that a key added or lost shows here even if no line
    // above names it.
    EXPECT_THAT(periodic, SizeIs(73));
    EXPECT_THAT(last, SizeIs(75));
}

TEST_F(Vod, GoodDownloadsAreReportedOnlyAsASample) {
    Serve(m_clip);
    // An interval of 0 turns the reports of good downloads off; with 1 each of the five segments
    // is reported.
    for (const auto& [interval, reports] : {std::pair(0, 0), {1, 5}}) {
        GlobalConfig::RandomSampleInterval = interval;
        Start(TaskType::Vod, Url());
        ASSERT_TRUE(Settle());
        EXPECT_THAT(QualityReports(ServerType::Segment), AllOf(SizeIs(reports), Each(Has({{"errCode", "0"}}))));
    }
}

TEST_F(Vod, TaskInfoIsValidJsonOrNothing) {
    // A quote, a backslash and a line break have to be escaped in the text and come back unchanged
    // after parsing.
    const std::string key = "a\"b\\c\n.hls";
    Serve(Clip(1, 5));
    Create({7, TaskType::Vod, key, Url()});
    Start();
    ASSERT_TRUE(Settle());

    std::array<char, 512> text{};
    ASSERT_TRUE(m_scheduler->GetTaskInfoEx(text.data(), text.size()));
    const Utils::JsonTree info = Utils::ParseJson(text.data());
    EXPECT_EQ(Utils::GetJsonString(info.get(), "keyID", ""), key);
    EXPECT_EQ(Utils::GetJsonInt32(info.get(), "http", 0), 70'000);

    const int length = std::strlen(text.data());
    EXPECT_TRUE(m_scheduler->GetTaskInfoEx(text.data(), length + 2));
    // A buffer of exactly the text's length has no room for the ending zero. The call fails and
    // leaves an empty string, not a cut one.
    EXPECT_FALSE(m_scheduler->GetTaskInfoEx(text.data(), length));
    EXPECT_STREQ(text.data(), "");
}

TEST_F(Vod, TheDebugPictureShowsTheTaskAndItsPieces) {
    Serve(Clip(1, 5, 3000));
    Start(TaskType::Vod, Url());
    ASSERT_TRUE(Settle());
    const TaskProfile task({7, TaskType::Vod, kKey});
    const DebugInfo::PieceInfo info = DebugPicture{task, m_cache->GetFigures(), m_cache->GetSegmentStates(),
                                                   PlayerStats(), TimeWindows(TimeWindows::Limits::Vod)}
                                          .ToPieceInfo();

    EXPECT_THAT(info.text,
                StartsWith("app version: unknown\np2p version: 1.2.9.110\nkeyid: 4711.hd.hls\ntask type: 0\n"));
    // 3000 bytes divided by 1024 are 2.93 KB. The blanks before some line ends belong to the
    // format.
    EXPECT_THAT(info.text, HasSubstr("\nout port: 0\nhttp: 2.93 KB\nhttp repeated: 0\nhttp speed: 0.00KB/S\n"));
    EXPECT_THAT(info.text, HasSubstr("\np2p score: 0.00\nfileID: \nts count: 1 \ntotal ts count: 1 \n"));
    EXPECT_THAT(info.text, EndsWith("\nflow status: normal\nend list: false\n\nPeer info:\n"));
    ASSERT_THAT(info.segments, SizeIs(1));
    EXPECT_THAT(info.segments[0].pieceStates, ElementsAre(4, 4));
}

// ---- Live ----

class Live : public SchedulerFixture {
protected:
    // Replaces what the server answers from now on: this list for playlist requests, a 404 for the
    // missing segment and the clip for the rest. With the default no segment gets a 404, since
    // that value is caught by the first branch.
    void Publish(const std::string& playlist, int missing = kNoSequence) {
        Serve(m_clip, [playlist, missing](Exchange& exchange, int sequence) {
            if (sequence == kNoSequence) {
                exchange.Serve(playlist);
            } else if (sequence == missing) {
                exchange.Reply(404);
            }
            return sequence == kNoSequence || sequence == missing;
        });
    }

    const Clip m_clip{10, 2};
};

TEST_F(Live, RefreshesEveryFifthTickUntilTheEnd) {
    Publish(m_clip.Playlist(0, 3));
    Start(TaskType::Live, Url());
    ASSERT_TRUE(Settle());
    Tick(5);
    // Five ticks have not yet led to a second fetch; the sixth, after the new list is published,
    // does.
    EXPECT_EQ(CountLogLines("http[999] send http request ok"), 1);

    Publish(m_clip.Playlist(2, 5) + "#EXT-X-ENDLIST\n");
    Tick();
    ASSERT_TRUE(AwaitSegment(4));
    EXPECT_TRUE(Plays(4, m_clip.segments[4]));
    EXPECT_TRUE(m_cache->GetFigures().isEndList);
    Tick(10);
    // The end tag stops the refreshing, so ten more ticks leave the count at two.
    EXPECT_EQ(CountLogLines("http[999] send http request ok"), 2);
}

// On loopback a segment mostly comes within the millisecond, which is as fast as the clock can tell.
TEST_F(Live, NoSegmentThatCameIsLoggedAsComingAtNoSpeed) {
    Publish(m_clip.Playlist(0, 10));
    Start(TaskType::Live, Url());
    ASSERT_TRUE(Settle());
    // Makes sure that the speeds were logged at all; without it, the zero below would also hold
    // for an empty log.
    ASSERT_EQ(CountLogLines(" complete, nDonwloaded: "), 10);
    EXPECT_EQ(CountLogLines("avg speed: 0.00 KB/S"), 0) << support::CapturedLog();
}

TEST_F(Live, SkipsASegmentThatIsNotFoundAndKeepsTheUrl) {
    Publish(m_clip.Playlist(0, 3), 1);
    Start(TaskType::Live, Url());
    ASSERT_TRUE(AwaitSegment(2));
    // The live task treats the missing segment as gone, so a player is told to go on and not to
    // wait for it.
    EXPECT_EQ(m_cache->GetTsSizeByName(SegmentName(1), KeepFresh::No).result, VEXP2P_ERR_NOT_LISTED);
    EXPECT_EQ(m_scheduler->GetLastError().code, 0);

    GlobalConfig::Skip404Ts = false;
    Start(TaskType::Live, Url());
    // With skipping off, the segment is asked for again and stays one to wait for.
    ASSERT_TRUE(AwaitRequest("/1.ts", 3));
    EXPECT_EQ(m_cache->GetTsSizeByName(SegmentName(1), KeepFresh::No).result, VEXP2P_NOT_YET);
}

TEST_F(Live, ListedSegmentsFollowASwitchToAnotherServer) {
    Serve(m_clip, [](Exchange& exchange, int sequence) {
        // The first URL delivers segment 0 and then resets the connections. The others were listed
        // under its address, so they have to be given the address of the second server.
        const bool isBad = sequence > 0 && exchange.request.path.starts_with("/a/");
        if (isBad) {
            exchange.Reset();
        }
        return isBad;
    });
    Start(TaskType::Live, Url("a") + ";" + Url("b"));
    ASSERT_TRUE(AwaitSegment(1));
    EXPECT_TRUE(Plays(1, m_clip.segments[1]));
}

// A list of a long time-shift window, with the player at its oldest end and a tick each second: only what lies within
// the safe-play time ahead of the player is fetched, however long the list and however old its entries grow. The
// scheduler with peers keeps to its windows too, also without a peer and once the entries are old.
TEST_F(Live, DownloadsNoFurtherAheadOfThePlayerThanItsSafePlayTime) {
    constexpr int kSeconds = 2;
    constexpr int kAhead = 30 / kSeconds;
    const Clip clip(1000, kSeconds, 20'000);
    Serve(clip);
    // The query, and how many segments it may fetch beyond the one being played: the scheduler with peers fetches a
    // segment that has waited too long for them up to the widest safe-play time.
    const std::pair<const char*, int> cases[] = {{"", kAhead}, {"?trevalis=1", 60 / kSeconds}};
    for (const auto& [query, ahead] : cases) {
        SCOPED_TRACE(query);
        // Each run gets its own directory, so its requests can be counted apart from those of the
        // run before.
        const std::string directory = *query != '\0' ? "peers" : "cdn";
        Start(TaskType::Live, Url(directory) + query);
        ASSERT_TRUE(Settle());
        int played = 0;
        for (int second = 0; second < 90; ++second) {
            if (second % kSeconds == 0) {
                ASSERT_TRUE(AwaitSegment(played));
                ASSERT_TRUE(Plays(played, clip.segments[played]));
                ++played;
            }
            // The clock and the tick move together, one second each, so the entries also grow old
            // as they would in real time.
            publiclib::Tick::Advance(1000);
            Tick();
            ASSERT_TRUE(Settle());
            const std::vector<testbed::HttpRequest> requests = m_server.Requests();
            const auto fetched = std::ranges::count_if(requests, [&](const testbed::HttpRequest& request) {
                return request.path.starts_with("/" + directory + "/") && request.path.ends_with(".ts");
            });
            // With 10 s gone, segments 0 to 5 have been played, so at most 6 + 15 = 21 requests
            // are allowed from the CDN alone and 36 with peers. Repeated requests count too.
            ASSERT_LE(fetched, played + ahead) << "after " << second << " s: " << fetched << " for " << played;
        }
    }
}

// With no room left in the budget, nothing more is fetched until the release rules have made some.
TEST_F(Live, FetchesNothingWhileTheCacheIsOverItsBudget) {
    GlobalConfig::MaxUseMemoryMB = 1;
    constexpr int kSize = 300'000;
    Serve(Clip(1000, 2, kSize));
    Start(TaskType::Live, Url());
    ASSERT_TRUE(Settle());
    for (int second = 0; second < 10; ++second) {
        publiclib::Tick::Advance(1000);
        Tick();
        ASSERT_TRUE(Settle());
        // A download may begin while the budget has any room left, so the data can exceed 1 MiB by
        // less than one segment: the bound is 1,348,576 bytes.
        ASSERT_LT(m_cache->GetFigures().dataSize, (1 << 20) + kSize) << "after " << second << " s";
    }
}

TEST_F(Live, CountsARunOfDiscontinuousPlaylistsOnce) {
    GlobalConfig::M3u8UpdateInterval = 0;
    GlobalConfig::ReportInterval = 5;
    const std::string broken = "#EXT-X-DISCONTINUITY\n#EXTINF:2.0,\n9.ts\n";
    Publish(m_clip.Playlist(0, 1));
    Start(TaskType::Live, Url());
    ASSERT_TRUE(Settle());
    Tick();
    int fetches = 1;
    // Two broken lists in a row form one run. The good list after them ends it, and the last
    // broken one begins another, which makes two interruptions.
    for (const std::string& tail : {broken, broken, std::string(), broken}) {
        Publish(m_clip.Playlist(0, 1) + tail);
        Tick();
        // Each list has to arrive before the next is published; otherwise one could be replaced
        // unseen and the runs would merge.
        ASSERT_TRUE(AwaitLog("nRangeStart", ++fetches));
    }
    Publish(m_clip.Playlist(0, 1));
    Tick();
    Destroy();

    EXPECT_THAT(
        Reports(ReportStep::Periodic),
        ElementsAre(AllOf(SizeIs(24), Has({{"flowInterrupt", "2"}, {"p2pFlag", "2"}, {"checkSuccTimes", "0"}}))));
    // The count starts again after a report, and the last list was a good one, so nothing is left
    // for the final report.
    EXPECT_THAT(Reports(ReportStep::Stop), ElementsAre(Has({{"flowInterrupt", "0"}})));
}

}  // namespace
}  // namespace vexp2p
