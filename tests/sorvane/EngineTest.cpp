// Start-up and shutdown, the background, the housekeeping tick and the host's share of the socket.
#include <gmock/gmock.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "PeerServer/PeerServer.h"
#include "Reportor/Reportor.h"
#include "publiclib/Tick.h"
#include "sorvane/ApiGuard.h"
#include "testbed/Service.h"
#include "testbed/Tracker.h"
#include "tests/sorvane/EngineFixture.h"

namespace {

using support::CountLogLines;
using support::RunTicks;
using support::WaitUntil;
using vexp2p::GlobalConfig;
using vexp2p::GlobalInfo;

using Engine = EngineFixture;

// Linux lists each thread of the process under /proc/self/task. A thread that ends during the walk
// leaves its name empty, which does not match the prefix.
int CountThreads(std::string_view namePrefix) {
    int count = 0;
    for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::ifstream(thread.path() / "comm") >> name;
        count += name.starts_with(namePrefix) ? 1 : 0;
    }
    return count;
}

// Waits for the count instead of sampling it once, because a thread may take its name, or leave
// /proc, slightly after the call that caused it.
bool HasThreads(int count, std::string_view namePrefix = "dvx-") {
    return WaitUntil([&] { return CountThreads(namePrefix) == count; });
}

// The count includes the descriptor that the walk itself opens. That adds the same to every
// result, so differences between two counts stay right.
long CountDescriptors() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
}

// Lets the timer thread itself tick.
bool TickUntil(const std::function<bool()>& condition) {
    return WaitUntil([&] {
        publiclib::Tick::Advance(100);
        return condition();
    });
}

// Called both before the first Init and after an Uninit, so it must leave nothing behind that
// changes the answers. The exports fall into groups by their answer without an engine: -1, 0, an
// empty string or a fixed id.
void ExpectAnswersOfNoEngine() {
    VEXP2P_SetLogFunc(support::CaptureLog);
    const int failures = CountLogLines("New task failed !!!");
    const char* const url = "http://127.0.0.1:1/a.m3u8";
    char buffer[16];
    const int minusOnes[] = {VEXP2P_NewTaskByUrl(1, 0, 0, "v", "f", url),
                             VEXP2P_NewTask("p", "g", url, 0),
                             VEXP2P_GetM3U8(1, buffer, sizeof buffer),
                             VEXP2P_GetTsSize(VEXP2P_LOOP_ID, "0.ts"),
                             VEXP2P_ReadTsData(1, "0.ts", 0, buffer, sizeof buffer),
                             VEXP2P_GetMediaData(1, buffer, sizeof buffer),
                             VEXP2P_GetTaskVinfo(1, buffer, sizeof buffer),
                             VEXP2P_GetTaskType(1),
                             VEXP2P_SetPlayTime(1, 0, 0),
                             TestPunchType(VEXP2P_NAT_OPEN),
                             RelayPunchReq(1, 2, support::kLoopback, 9),
                             QuerySeed(1),
                             SendUdpData("x", 1, support::kLoopback, 9, 0),
                             ReportFileID(nullptr, 0, nullptr, 0)};
    EXPECT_THAT(minusOnes, testing::Each(-1));
    EXPECT_EQ(CountLogLines("New task failed !!!"), failures) << "the answer alone says it";
    const int zeros[] = {VEXP2P_StartTask(1),
                         VEXP2P_GetTaskInfoEx(1, 0, buffer, sizeof buffer),
                         VEXP2P_GetDownloadSpeed(1),
                         VEXP2P_GetTotalTime(1),
                         VEXP2P_GetCurrentBufferTime(1),
                         VEXP2P_GetGlobalErrorCode(1)};
    EXPECT_THAT(zeros, testing::Each(0));
    EXPECT_STREQ(VEXP2P_GetCurrentPlayCDNURL(), "");
    EXPECT_EQ(VEXP2P_GetLoopID(0), VEXP2P_LOOP_ID);
    EXPECT_EQ(GetPeerServerUin(), 0);
    // Unlike the other ways to create a task, this one reports the unreadable document even though
    // there is no engine.
    EXPECT_EQ(VEXP2P_NewTaskByVinfo(1, 0, 0, "v", "f", "no xml"), VEXP2P_ERR_BAD_DOCUMENT);
    // The app state outlives a missing engine, so the pair ends in the foreground; otherwise the
    // next Init would start in the background.
    VEXP2P_SetAppState(VEXP2P_APP_BACKGROUND);
    VEXP2P_SetAppState(VEXP2P_APP_FOREGROUND);
    VEXP2P_Uninit();
    EXPECT_TRUE(HasThreads(0));
}

TEST(NoEngine, ExportsAnswerAlikeBeforeInitAndAfterUninit) {
    ExpectAnswersOfNoEngine();
    EXPECT_EQ(VEXP2P_Init(R"({"MaxTaskNum": 3})"), 1);
    // A second Init on a running engine answers 1 as well, but its settings are ignored:
    // MaxTaskNum stays 3. Tests that need their own settings therefore call Uninit first.
    EXPECT_EQ(VEXP2P_Init(R"({"MaxTaskNum": 4})"), 1);
    EXPECT_EQ(GlobalConfig::MaxTaskNum, 3);
    EXPECT_TRUE(HasThreads(4));
    EXPECT_EQ(VEXP2P_NewTask(nullptr, nullptr, "http://127.0.0.1:1/a.m3u8", 0), 1);
    VEXP2P_Uninit();
    ExpectAnswersOfNoEngine();
}

TEST(NoEngine, AnExceptionStopsAtTheDoorAndFreesTheLock) {
    EXPECT_EQ(vexp2p::Guarded(vexp2p::Needs::Lock, -1, []() -> int { throw std::bad_alloc(); }), -1);
    // Uninit runs on another thread because the throwing thread could enter a recursive lock
    // again, which would prove nothing. If the exception had left the lock held, the join would
    // hang.
    std::thread([] { VEXP2P_Uninit(); }).join();
}

TEST_F(Engine, TakesNullForEveryPointer) {
    Publish("film", 1);
    const int id = Play("film");
    char buffer[16];
    const int minusOnes[] = {VEXP2P_NewTaskByUrl(1, 0, 0, nullptr, nullptr, nullptr),
                             VEXP2P_NewTask(nullptr, nullptr, nullptr, 0),
                             VEXP2P_NewTaskByVinfo(1, 0, 0, nullptr, nullptr, nullptr),
                             VEXP2P_GetM3U8(id, nullptr, 1),
                             VEXP2P_GetM3U8(id, buffer, -1),
                             VEXP2P_GetTsSize(id, nullptr),
                             VEXP2P_ReadTsData(id, nullptr, 0, buffer, 1),
                             VEXP2P_ReadTsData(id, "0.ts", 0, nullptr, 1),
                             VEXP2P_GetMediaData(id, nullptr, 1),
                             SendUdpData(nullptr, 1, support::kLoopback, 9, 0),
                             SendUdpData("x", -1, support::kLoopback, 9, 0),
                             QuerySeed(0)};
    EXPECT_THAT(minusOnes, testing::Each(-1));
    // A null list counts as empty whatever length is given with it. SetLogFunc(nullptr) also ends
    // the log capture for the rest of this test, so no log lines can be counted after it.
    const int zeros[] = {VEXP2P_GetTaskInfoEx(id, 0, nullptr, 100), VEXP2P_SetLogFunc(nullptr),
                         GetUdpIPAndPort(nullptr, nullptr, nullptr, nullptr), ReportFileID(nullptr, 3, nullptr, 2)};
    EXPECT_THAT(zeros, testing::Each(0));
    VEXP2P_SetConfig(VEXP2P_CONFIG_JSON, nullptr);
    VEXP2P_SetUserData(nullptr, nullptr);
    VEXP2P_SetStorageDevicesInfo(nullptr);
    VEXP2P_SetTaskGUID(id, nullptr);
    VEXP2P_CloseRequest(id, nullptr);
    EXPECT_GT(VEXP2P_NewTaskByUrl(0, 0, VEXP2P_TASK_LIVE, nullptr, nullptr, ";"), 0);
    // The task started at the top must still deliver its bytes, which shows that none of the calls
    // in between, including those that name its id, disturbed it.
    EXPECT_TRUE(Read(id, 0) == Segment("film", 0));
}

TEST_F(Engine, RestartsWithoutLeakingThreadsOrDescriptors) {
    const testbed::Tracker tracker;
    // The fixture has already started an engine with default settings, and a further Init would
    // not take the tracker's settings over.
    VEXP2P_Uninit();
    Publish("film", 20);
    const std::string stream = Publish("news", 3, "#EXT-X-MEDIA-SEQUENCE:0\n", false) + "?TREVALIS=1";
    // One round brings the engine to full activity before it is shut down: logged in at the
    // tracker, a film segment read, and the last segment of a playlist without an end tag loaded.
    // Uninit must then end the threads and close the connections to the CDN.
    const auto playAndUninit = [&] {
        VEXP2P_Init(testbed::SettingsJson({tracker.Settings()}).c_str());
        const int film = Play("film");
        const int news = VEXP2P_NewTask("news", "", stream.c_str(), 0);
        VEXP2P_StartTask(news);
        EXPECT_TRUE(TickUntil([] { return publiclib::GetInstance<vexp2p::PeerServer>()->IsLoggedIn(); }));
        EXPECT_TRUE(Read(film, 1) == Segment("film", 1));
        EXPECT_TRUE(TickUntil([&] { return VEXP2P_GetTsSize(news, "2.ts") == kSegmentSize; }));
        VEXP2P_Uninit();
        EXPECT_TRUE(HasThreads(0));
        EXPECT_TRUE(WaitUntil([&] { return OpenConnections() == 0; }));
    };
    playAndUninit();
    // The baseline is taken after a complete round, so descriptors that the process opens once and
    // keeps are already in it. Five more rounds may not raise it; a leak of a single descriptor
    // per round would add five.
    const long descriptors = CountDescriptors();
    for (int round = 0; round < 5; ++round) {
        playAndUninit();
    }
    EXPECT_TRUE(WaitUntil([&] { return CountDescriptors() <= descriptors; }));
}

TEST_F(Engine, UninitAbandonsAConfigurationFetch) {
    // The handler returns without a reply, so a fetch from this server stays pending until the
    // engine gives it up.
    const testbed::ScriptedHttpServer silent([](testbed::HttpExchange&) {});
    GlobalConfig::ConfigServerHost = silent.HostAndPort();
    for (int run = 1; run <= 2; ++run) {
        VEXP2P_Uninit();
        VEXP2P_Init(nullptr);
        // Counting from here makes each run prove a request of its own. The Uninit of the second
        // run meets the unanswered fetch of the first and must return all the same.
        const int before = silent.CountRequests();
        RunTicks();
        EXPECT_TRUE(WaitUntil([&] { return silent.CountRequests() > before; })) << run;
    }
}

using EngineDeathTest = EngineFixture;

TEST_F(EngineDeathTest, TheHostMayExitUnderRunningThreads) {
    // In this style the child process runs the test binary anew up to the death test, so it has an
    // engine with all its threads. A plain fork would copy the calling thread alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Publish("film", 50);
    // std::exit destroys static objects while the engine's threads still work, as there is no
    // Uninit before it. Exit code 7 shows that the process got through this without a crash or a
    // hang.
    EXPECT_EXIT(
        {
            Size(Play("film"), 0);
            std::exit(7);
        },
        testing::ExitedWithCode(7), "");
}

TEST_F(Engine, EveryExportMayRaceWithInitUninitAndDeletion) {
    VEXP2P_SetConfig(VEXP2P_CONFIG_JSON, R"({"AppToBackTime": 0, "MemoryAjustInterval": 0})");
    const std::string url = Publish("film", 5);
    const std::string expected = Segment("film", 0);
    std::atomic<bool> isDone = false;
    std::atomic<int> reads = 0;
    // The step is captured by value because the parameter is gone once this lambda returns, while
    // the worker runs on. isDone is shared by reference so that one store ends all the workers.
    const auto repeat = [&](std::function<void()> step) {
        return std::async(std::launch::async, [&isDone, step] {
            for (; !isDone; std::this_thread::sleep_for(std::chrono::microseconds(200))) {
                step();
            }
        });
    };
    // A future from std::async waits for its worker when it is destroyed. The array is declared
    // after the data the workers use, so they have ended before that data goes. Leaving the test
    // before isDone is set would wait forever.
    std::future<void> workers[] = {
        repeat([&] {
            VEXP2P_StartTask(VEXP2P_NewTaskByUrl(1, 0, VEXP2P_TASK_VOD, "film", "hd", url.c_str()));
            char buffer[4096];
            VEXP2P_GetTsSize(1, "0.ts");
            // The task may be missing, loading or just deleted at this moment, so a failed read is
            // no error. Bytes that do arrive must be the beginning of the right segment.
            if (const int count = VEXP2P_ReadTsData(1, "0.ts", 0, buffer, sizeof buffer); count > 0) {
                EXPECT_TRUE(expected.starts_with(std::string_view(buffer, count)));
                ++reads;
            }
        }),
        repeat([] {
            VEXP2P_SetGlobalErrorCode(1, VEXP2P_GetTotalTime(1) + VEXP2P_GetCurrentBufferTime(1));
            VEXP2P_GetDownloadSpeed(1);
            VEXP2P_GetCurrentPlayCDNURL();
            RelayPunchReq(1, GetPeerServerUin(), support::kLoopback, 9);
            QuerySeed(1);
            SendUdpData("x", 1, support::kLoopback, 9, 0);
        }),
        repeat([] {
            VEXP2P_SetAppState(VEXP2P_APP_BACKGROUND);
            publiclib::Tick::Advance(10);
            VEXP2P_SetAppState(VEXP2P_APP_FOREGROUND);
        }),
    };
    for (int round = 0; round < 10; ++round) {
        VEXP2P_Init(nullptr);
        for (const auto end : {VEXP2P_DelAllTask, VEXP2P_Uninit}) {
            const int before = reads;
            // One read may already have finished but not been counted when `before` is taken. The
            // second must have begun later: with before = 5 the wait ends at 7. After DelAllTask
            // this proves that a new task can be made and read.
            EXPECT_TRUE(WaitUntil([&] { return reads > before + 1; }));
            end();
        }
        // The workers keep calling during this check, so it also shows that exports used after
        // Uninit start no threads.
        EXPECT_TRUE(HasThreads(0));
    }
    isDone = true;
}

TEST_F(Engine, ThePollingGettersDoNotWaitForABusyEngine) {
    // This thread holds the engine's lock while another one asks. A getter that waited for the
    // lock would never return, and the join would hang.
    const publiclib::Locker busy(vexp2p::TheEngine().GetLock());
    std::thread([] {
        EXPECT_EQ(VEXP2P_GetDownloadSpeed(1), 0);
        EXPECT_STREQ(VEXP2P_GetCurrentPlayCDNURL(), "");
        EXPECT_EQ(VEXP2P_GetTotalTime(1), 0);
    }).join();
}

TEST_F(Engine, APhoneRestsInTheBackgroundAndWakesHoweverItReturns) {
    VEXP2P_SetConfig(VEXP2P_CONFIG_JSON, R"({"AppToBackTime": 2})");
    Publish("film", 1);
    int rests = 0;
    // Each rest is expected to log its line once, so the number of lines must reach the number of
    // rests so far. Counting this way keeps the line of an earlier rest from passing for the new
    // one.
    const auto rest = [&] {
        VEXP2P_SetAppState(VEXP2P_APP_BACKGROUND);
        ++rests;
        return TickUntil([&] { return CountLogLines("stop all p2p thread") == rests; });
    };
    // The old tasks are deleted first, so the read needs a new task and a new download and cannot
    // be met from what was loaded before the rest.
    const auto plays = [&] {
        VEXP2P_DelAllTask();
        return Read(Play("film"), 0) == Segment("film", 0);
    };

    ASSERT_TRUE(rest());
    VEXP2P_SetAppState(VEXP2P_APP_FOREGROUND);  // the thread may still be in its last pass
    EXPECT_TRUE(plays());

    ASSERT_TRUE(rest());
    EXPECT_TRUE(HasThreads(0, "dvx-timer"));
    // The device becomes a TV while it rests, so the return to the foreground takes place under
    // the other setting. The engine must wake regardless.
    VEXP2P_SetIsTV(1);
    VEXP2P_SetAppState(VEXP2P_APP_FOREGROUND);
    VEXP2P_SetIsTV(0);
    EXPECT_TRUE(plays());

    ASSERT_TRUE(rest());
    // Uninit here meets an engine whose threads have already stopped. The background state
    // survives it, so the following Init starts an engine that is in the background from the
    // outset.
    VEXP2P_Uninit();
    EXPECT_TRUE(HasThreads(0));
    VEXP2P_Init(nullptr);
    ASSERT_TRUE(rest()) << "an engine started in the background comes to rest too";
    VEXP2P_SetAppState(VEXP2P_APP_FOREGROUND);
    EXPECT_TRUE(plays());
}

TEST_F(Engine, ATvStopsItsTasksAndGivesBackMemoryInTheBackground) {
    // Keeps this machine's free memory from moving the limit.
    VEXP2P_SetConfig(VEXP2P_CONFIG_JSON, R"({"MemoryExtendFactor": 0, "MaxUseMemoryMB": 1000})");
    VEXP2P_SetIsTV(1);
    Publish("film", 1);
    const int id = Play("film");
    VEXP2P_SetAppState(VEXP2P_APP_BACKGROUND);
    // The repeated state must not halve the limit again, and the unknown state 99 must change
    // nothing: 100 becomes 50, not 25.
    VEXP2P_SetAppState(VEXP2P_APP_BACKGROUND);
    VEXP2P_SetAppState(99);
    EXPECT_EQ(GlobalConfig::VodMaxCacheSizeMB, 50);
    VEXP2P_SetAppState(VEXP2P_APP_FOREGROUND);
    EXPECT_EQ(GlobalConfig::VodMaxCacheSizeMB, 100);
    // The return restores the limit but does not restart the task that the background stopped.
    EXPECT_EQ(Size(id, 0), VEXP2P_ERR_NOT_RUNNING);

    VEXP2P_Uninit();
    // With no engine running there is no limit to halve, so the later return must leave 100 and
    // not make it 200.
    VEXP2P_SetAppState(VEXP2P_APP_BACKGROUND);
    VEXP2P_Init(nullptr);
    VEXP2P_SetAppState(VEXP2P_APP_FOREGROUND);
    EXPECT_EQ(GlobalConfig::VodMaxCacheSizeMB, 100) << "what was never divided is not multiplied";

    VEXP2P_SetAppState(VEXP2P_APP_BACKGROUND);
    VEXP2P_Uninit();
    VEXP2P_SetAppState(VEXP2P_APP_FOREGROUND);
    VEXP2P_Init(nullptr);
    EXPECT_EQ(GlobalConfig::VodMaxCacheSizeMB, 100) << "nor does it stay divided in the next run";
}

TEST_F(Engine, TheTickKeepsHouseEvenWithIntervalsOfZero) {
    auto& reportor = *publiclib::GetInstance<vexp2p::Reportor>();
    // With the reportor stopped, the items stay in its queue until the loop at the end takes them
    // out.
    reportor.Stop();
    VEXP2P_SetConfig(VEXP2P_CONFIG_JSON, R"({"MemoryAjustInterval": 0, "QueryConfigInterval": -1, "ReportInterval": 20,
                                            "MemoryExtendSizeMB": 0, "VodMaxCacheSizeMB": 50})");
    VEXP2P_SetStorageDevicesInfo(R"({"storage_devices": [{"kind": "usb", "storage_device_path": "sda",
                                     "is_removable": 1, "total_size": 9, "available_storage_size": 7}]})");
    Publish("film", 3);
    Publish("next", 3);
    Publish("ad", 1);
    const int film = Play("film");
    const int next = Play("next", 0, VEXP2P_TASK_PREPARE);
    const int advert = Play("ad", 0, VEXP2P_TASK_ADVERT);
    // Reading backwards loads all three segments but leaves the play position at segment 0. Two
    // segments of 10 seconds then lie ahead, which gives the remaining time of 20 expected below;
    // the prepared video adds nothing to it.
    for (const int number : {2, 1, 0}) {
        ASSERT_EQ(Read(film, number).size(), kSegmentSize);
        ASSERT_EQ(Read(next, number).size(), kSegmentSize);
    }
    VEXP2P_StopTask(advert);
    VEXP2P_SetAdvRemainTime(5);
    RunTicks(50);

    // The ticks have deleted the stopped advert, so the cache total covers the three segments each
    // of "film" and "next": 6 * 204,900 = 1,229,400 bytes.
    EXPECT_EQ(VEXP2P_GetTaskType(advert), -1);
    EXPECT_EQ(GlobalInfo::CurrentAdvRemainTime, 0);
    EXPECT_EQ(GlobalInfo::TotalCacheSize, 6 * kSegmentSize);
    EXPECT_EQ(GlobalInfo::TotalRemainTime, 2 * kSegmentSeconds);
    EXPECT_EQ(GlobalConfig::VodMaxCacheSizeMB, 100);
    std::vector<std::string> storageReports;
    // Reports of other kinds are dropped here. Exactly one storage report may remain, although the
    // tick ran 50 times.
    while (const auto item = reportor.PopReportItem()) {
        if (item->step == vexp2p::ReportStep::StorageDevice) {
            storageReports.push_back(item->ToString());
        }
    }
    EXPECT_THAT(storageReports,
                testing::ElementsAre("&availableSize=7&deviceName=usb&devicePath=sda&isRemovale=1&totalSize=9"));
}

TEST_F(Engine, SharesItsSocketWithTheHostInEveryRun) {
    const support::UdpPeer peer;
    std::atomic<int> heard = 0;
    std::function<void(std::string_view, publiclib::Endpoint)> onDatagram = [&](auto data, auto from) {
        heard += data == "not a peer message" && from == peer.Address() ? 1 : 0;
    };
    // A C callback cannot capture, so the address of the std::function travels as the param and is
    // cast back on arrival.
    SetUdpRecvCallback(
        [](void* param, const char* data, int len, unsigned ip, unsigned short port) {
            (*static_cast<decltype(onDatagram)*>(param))(std::string_view(data, len), {ip, port});
        },
        &onDatagram);
    // The callback is set once, before the loop. The second run hears its datagram only if the
    // registration survives Uninit. The port is asked for in each run, since a new engine may be
    // given another.
    for (int run = 1; run <= 2; ++run) {
        VEXP2P_Init(nullptr);
        unsigned short port = 0;
        GetUdpIPAndPort(nullptr, &port, nullptr, nullptr);
        EXPECT_EQ(SendUdpData("ping", 4, peer.Address().ip, peer.Address().port, 0), 4);
        // The sender's port equals the engine's own, so the host's data went out through the
        // shared socket.
        EXPECT_EQ(peer.Receive().value().from.port, port);
        peer.Send("not a peer message", {support::kLoopback, port});
        EXPECT_TRUE(WaitUntil([&] { return heard == run; }));
        VEXP2P_Uninit();
    }
}

TEST_F(Engine, TheHostMayAnswerFromItsCallbackWhileTheEngineIsBusy) {
    SetUdpRecvCallback(
        [](void* /*param*/, const char* data, int len, unsigned ip, unsigned short port) {
            TestPunchType(VEXP2P_NAT_OPEN);
            RelayPunchReq(1, GetPeerServerUin(), ip, 9);
            const unsigned fileId = 7;
            QuerySeed(fileId);
            ReportFileID(&fileId, 1, nullptr, 0);
            // The echo comes last, so its arrival at the peer proves that the calls before it have
            // returned.
            SendUdpData(data, len, ip, port, 0);
        },
        nullptr);
    unsigned short port = 0;
    GetUdpIPAndPort(nullptr, &port, nullptr, nullptr);
    const support::UdpPeer peer;

    // As by a call that waits for the UDP thread: the deletion of a task, or Uninit.
    const publiclib::Locker busy(vexp2p::TheEngine().GetLock());
    peer.Send("not a peer message", {support::kLoopback, port});
    EXPECT_EQ(peer.Receive().value().bytes, "not a peer message");
}

TEST_F(Engine, SharesItsTrackerLoginWithTheHostAndLogsOutAtUninit) {
    using videocomm::Command;
    const testbed::Tracker tracker;
    VEXP2P_Uninit();
    VEXP2P_Init(testbed::SettingsJson({tracker.Settings()}).c_str());
    RunTicks(2);
    // The user number shows a moment before the login is complete.
    ASSERT_TRUE(WaitUntil([] { return support::CountLogLines(") ok, real ip: ") == 1; }));
    EXPECT_NE(GetPeerServerUin(), 0);

    // The first id is above INT_MAX, so it would show up as a negative number if it were handled
    // as signed on its way to the tracker.
    const unsigned ids[] = {4000000000U, 7};
    EXPECT_EQ(ReportFileID(ids, 2, nullptr, 5), 0);
    EXPECT_TRUE(WaitUntil([&] { return tracker.CountHolders("4000000000") + tracker.CountHolders("7") == 2; }));
    // The first list adds ids and the second removes them. Removing one entry takes away
    // 4000000000 and leaves 7.
    EXPECT_EQ(ReportFileID(nullptr, 3, ids, 1), 0);
    EXPECT_TRUE(WaitUntil([&] { return tracker.CountHolders("4000000000") == 0; }));
    EXPECT_EQ(tracker.CountHolders("7"), 1);
    EXPECT_EQ(QuerySeed(7), 0);
    EXPECT_TRUE(WaitUntil([&] { return tracker.CountRequests(Command::TrackerQuerySeed) == 1; }));

    VEXP2P_Uninit();
    EXPECT_TRUE(WaitUntil([&] { return tracker.CountRequests(Command::TrackerLogout) == 1; }));
    EXPECT_TRUE(HasThreads(0)) << "the login has started the NAT-type test";
}

// Ten thousand ten-digit ids make a datagram of 180 KB, far more than a path of 1,500 bytes carries whole.
TEST_F(Engine, AHostsLargeReportReachesTheTrackerInPartsOrSaysWhyNot) {
    const testbed::Tracker tracker;
    VEXP2P_Uninit();
    VEXP2P_Init(testbed::SettingsJson({tracker.Settings()}).c_str());
    std::vector<unsigned> ids;
    for (unsigned i = 0; i < 10'000; ++i) {
        // The last id is 4,000,000,000 + 9,999 * 7 = 4,000,069,993, the one looked up below to
        // show that the tail of the list arrives too.
        ids.push_back(4'000'000'000U + i * 7);
    }
    const int count = static_cast<int>(ids.size());
    EXPECT_EQ(ReportFileID(ids.data(), count, nullptr, 0), VEXP2P_REPORT_NOT_LOGGED_IN);
    RunTicks(2);
    ASSERT_TRUE(WaitUntil([] { return support::CountLogLines(") ok, real ip: ") == 1; }));

    const auto held = [&] {
        const auto sessions = tracker.Sessions();
        return sessions.size() == 1 ? sessions[0].fileIds : std::set<std::string>{};
    };
    EXPECT_EQ(ReportFileID(ids.data(), count, nullptr, 0), 0);
    EXPECT_TRUE(WaitUntil([&] { return held().size() == ids.size(); }));
    EXPECT_TRUE(held().contains("4000069993"));
    // 180 KB in pieces of at most 1,500 bytes needs about 120 datagrams, so more than 100 requests
    // must have been counted.
    EXPECT_GT(tracker.CountRequests(videocomm::Command::TrackerReport), 100);
    // ids[1] is in both lists. The one id left at the end is 4000000007, so an id that is added
    // and removed in the same report stays.
    EXPECT_EQ(ReportFileID(&ids[1], 1, ids.data(), count), 0);
    EXPECT_TRUE(WaitUntil([&] { return held() == std::set<std::string>{"4000000007"}; }));
}

}  // namespace
