#include "localProxy/src/download_manager/DownloadManager.h"

#include <gmock/gmock.h>

#include <climits>
#include <mutex>

#include "localProxy/src/api/LocalProxy.h"
#include "localProxy/src/download_manager/CallerMessage.h"
#include "localProxy/src/log/LogHelper.h"
#include "sorvane.h"
#include "tests/localProxy/DescriptorFamine.h"
#include "tests/localProxy/FullStandardOutput.h"
#include "tests/support/Player.h"

namespace download_manager {
namespace {

using localproxy::lpGetPort;
using testing::HasSubstr;
using testing::Not;

// Guards g_messages, because the sink may run on another thread than the one that takes the
// messages.
std::mutex g_mutex;
std::string g_messages;

// Text is put in quotes and a number is not, so an expected string tells 5 from '5'.
std::string Text(const MessageArgument& argument) {
    const int* number = std::get_if<int>(&argument);
    return number != nullptr ? std::to_string(*number) : "'" + std::string(std::get<std::string_view>(argument)) + "'";
}

void Record(MessageCode code, const MessageArgument& first, const MessageArgument& second) {
    const std::lock_guard locker(g_mutex);
    g_messages +=
        publiclib::Format("(%u %s %s)", static_cast<unsigned>(code), Text(first).c_str(), Text(second).c_str());
}

// Reads and empties under one lock, so a message recorded meanwhile is kept for the next call
// instead of being lost.
std::string TakeMessages() {
    const std::lock_guard locker(g_mutex);
    return std::exchange(g_messages, {});
}

class DownloadManagerTest : public testing::Test {
protected:
    DownloadManagerTest() {
        localproxy::SetLogSink([](const localproxy::LogLine& line) { support::CaptureLog(line.message); });
        dmSetMessageSink(Record);
        TakeMessages();  // from the cases before, when the program runs them all
    }
    // Also runs after cases that have stopped the manager themselves or never started it, so
    // dmDeinit must bear having nothing to stop.
    ~DownloadManagerTest() override { dmDeinit(); }

    int Init() const { return dmInit(m_directory.Path().c_str(), m_directory.Path().c_str(), "{}"); }

    int NewTask(int playId, int type) const {
        return dmStartPlayByUrl(playId, 0, type, std::to_string(playId).c_str(), "hd", 0, m_url.c_str());
    }

    // Task 99 does not exist, so a running server passes on the engine's -1 in its body. That
    // exact text shows that server and engine both answer.
    static bool IsServing() {
        Player player(lpGetPort());
        player.Send(Player::Get("/vodhls/99/m3u8?id=99"));
        return player.ReadBody() == "Get M3U8 failed! task_id:99 error:-1.";
    }

    const support::TempDir m_directory;
    const support::RefusingPort m_cdn;
    // Built from m_cdn, so it must stay declared after it.
    const std::string m_url = publiclib::Format("http://127.0.0.1:%d/a.m3u8", m_cdn.Address().port);
};

// Init() may be repeated without being counted: one dmDeinit() ends both calls. The second round
// shows that a stop leaves nothing behind that hinders a new start.
TEST_F(DownloadManagerTest, StartsOnceAndAgainAfterAStop) {
    dmDeinit();
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(Init(), 0);
        ASSERT_EQ(Init(), 0);
        EXPECT_TRUE(IsServing());
        EXPECT_EQ(NewTask(5, VEXP2P_TASK_VOD), 5);

        // Connected but silent: ReadToEnd() can come back empty only when the server closes the
        // connection.
        Player player(lpGetPort());
        dmDeinit();
        EXPECT_EQ(player.ReadToEnd(), "");
        EXPECT_EQ(NewTask(5, VEXP2P_TASK_VOD), -1);
        // The first message is from the task that started, the second from the one refused after
        // the stop.
        EXPECT_EQ(TakeMessages(), "(204 5 '" + m_url + "')(203 -1 10006)");
    }
}

TEST_F(DownloadManagerTest, LeavesNothingRunningWhenTheServerCannotStart) {
    ASSERT_EQ(Init(), 0);  // the undefined-behaviour sanitizer needs a descriptor the first time it meets a type
    dmDeinit();
    {
        const DescriptorFamine famine(2);  // enough for the event loop, but not for a listener too
        ASSERT_EQ(Init(), -1);
    }
    EXPECT_EQ(NewTask(5, VEXP2P_TASK_VOD), -1);

    ASSERT_EQ(Init(), 0);
    EXPECT_TRUE(IsServing());
    Player player(lpGetPort());
    // Had the failed start left a use of the server counted, this single stop would not close the
    // player's connection.
    dmDeinit();
    EXPECT_EQ(player.ReadToEnd(), "");
}

TEST_F(DownloadManagerTest, StartsAndStopsAgainAndAgainBesideAFullStandardOutput) {
    constexpr int kRounds = 3000;
    dmDeinit();
    int started = 0;
    {
        // Nothing may be reported while it is full, and the engine's threads write to it as they start and stop.
        const FullStandardOutput output;
        // A write that blocks would hang the case here in some round, not fail an expectation.
        for (int round = 0; round < kRounds; ++round) {
            started += Init() == 0 ? 1 : 0;
            dmDeinit();
        }
    }
    EXPECT_EQ(started, kRounds);
    ASSERT_EQ(Init(), 0);
    EXPECT_TRUE(IsServing());
}

TEST_F(DownloadManagerTest, BuildsThePlayUrlOfEachKindOfTask) {
    ASSERT_EQ(Init(), 0);
    const std::string server = publiclib::Format("http://127.0.0.1:%d", lpGetPort());
    EXPECT_EQ(dmBuildURL(NewTask(11, VEXP2P_TASK_VOD)), server + "/vodhls/11/m3u8?id=11");
    EXPECT_EQ(dmBuildURL(NewTask(12, VEXP2P_TASK_ADVERT)), server + "/vodhls/12/m3u8?id=12");
    // Both kinds of loop task share the id 10000001 in their URL, whatever their play id.
    EXPECT_EQ(dmBuildURL(NewTask(13, VEXP2P_TASK_LOOP_VIDEO)), server + "/vodhls/10000001/m3u8?id=10000001");
    EXPECT_EQ(dmBuildURL(NewTask(14, VEXP2P_TASK_LOOP_ADVERT)), server + "/vodhls/10000001/m3u8?id=10000001");
    // A task that is only prepared has no play URL, and neither has an unknown id.
    EXPECT_EQ(dmBuildURL(NewTask(15, VEXP2P_TASK_PREPARE)), "");
    EXPECT_EQ(dmBuildURL(99), "");

    const int live = dmStartLivePlay("program", "play", m_url.c_str(), 0, nullptr);
    EXPECT_EQ(dmBuildURL(live), server + publiclib::Format("/livehls/%d/m3u8?id=%d", live, live));
}

TEST_F(DownloadManagerTest, TurnsEngineEventsIntoTheApplicationsMessages) {
    // The number travels in the pointer's own value; there is no memory behind it.
    const auto number = [](intptr_t value) { return reinterpret_cast<void*>(value); };
    char videoId[] = "v1";
    // The rows build on each other, as an event without an error leaves the code of an earlier row
    // in place. Codes of events 3 and 4 are 11000 plus the magnitude: -6 gives 11006 and 404 gives
    // 11404. INT_MIN has no positive int counterpart, so the sum stops at INT_MAX.
    const struct {
        int event;
        void* wParam;
        std::string message;
        int errorCode;
    } cases[] = {
        {1, number(0), "(203 9 10007)", 0},
        {2, number(0), "(203 9 30001)", 0},
        {2, number(5), "(203 9 10006)", 5},
        {3, number(-6), "(200 9 11006)", 11006},
        {4, number(INT_MIN), "(200 9 2147483647)", INT_MAX},
        {4, number(404), "(200 9 11404)", 11404},
        {208, videoId, "(208 9 'v1')", 11404},
        {209, videoId, "(209 9 'v1')", 11404},
        {210, nullptr, "(210 9 '')", 11404},
        {211, videoId, "(211 9 'v1')", 11404},
        {600, videoId, "(600 9 'v1')", 11404},
        {5, number(1), "", 11404},
    };
    for (const auto& c : cases) {
        dmUserDefineHlsCallBack(nullptr, 9, c.event, c.wParam, nullptr);
        EXPECT_EQ(TakeMessages(), c.message);
        EXPECT_EQ(dmGetGlobalErrorCode(9), c.errorCode) << c.message;
    }
}

TEST_F(DownloadManagerTest, ATasksOwnErrorCodeComesBeforeTheLastOne) {
    ASSERT_EQ(Init(), 0);
    for (const int taskId : {1, 2, 3}) {
        ASSERT_EQ(NewTask(taskId, VEXP2P_TASK_VOD), taskId);
    }
    dmSetGlobalErrorCode(1, 100);
    dmSetGlobalErrorCode(2, 200);
    // Task 1 keeps its 100 although 200 was set later; task 3 has no code of its own and gets the
    // last one set.
    EXPECT_EQ(dmGetGlobalErrorCode(1), 100);
    EXPECT_EQ(dmGetGlobalErrorCode(3), 200);
}

TEST_F(DownloadManagerTest, KeepsSecretsOutOfTheLog) {
    ASSERT_EQ(Init(), 0);
    const std::string document = "<r><s>o</s><vl><vi><vid>v</vid><ul><ui><url>" + m_url +
                                 "</url><vt>1</vt><hls><pt>?a=1</pt><hk>SECRET</hk></hls></ui></ul></vi></vl></r>";
    const std::string url = m_url + "?hlskey=SECRET&b=2";

    dmSetCookie("SECRET");
    dmSetUserData("App_Private_Key2", "SECRET");
    dmSetUserDataInt("app_private_key", -987654321);
    dmStartPlayByUrl(1, 0, VEXP2P_TASK_VOD, "a", "hd", 0, url.c_str());
    dmStartLivePlay("b", "", url.c_str(), 0, "");
    // The application gets its document back unchanged; the secret is left out of the log alone.
    EXPECT_EQ(dmGetVinfoXml(dmStartPlayByVinfo(0, "v", "hd", false, document.c_str(), 9, 0, 0, 0)), document);

    // The two lines that must be present prove that the calls were logged at all, since an empty
    // log would satisfy the rest.
    EXPECT_THAT(support::CapturedLog(), testing::AllOf(HasSubstr("dmSetCookie"), HasSubstr("dmGetVinfoXml vinfo:<r>"),
                                                       Not(HasSubstr("SECRET")), Not(HasSubstr("-987654321"))));
}

}  // namespace
}  // namespace download_manager
