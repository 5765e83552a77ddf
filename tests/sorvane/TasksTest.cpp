// Creating, sharing, reading and deleting tasks, through the exports.
#include <gmock/gmock.h>

#include <atomic>
#include <boost/json/src.hpp>
#include <climits>
#include <thread>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Reportor/Reportor.h"
#include "protocol/PeerProtocol.h"
#include "publiclib/TimerThread.h"
#include "tests/sorvane/EngineFixture.h"

namespace {

using publiclib::GetInstance;
using support::WaitUntil;
using testbed::HttpExchange;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

using Tasks = EngineFixture;

// Walks one task through the reading exports, first with good arguments, then with each kind of
// bad one. The id asked for is free, so the task gets it.
TEST_F(Tasks, PlayAVideoAndTellItsState) {
    const std::string url = Publish("film", 3);
    const int id = Play("film", 42);
    ASSERT_EQ(id, 42);
    const std::string playlist = Playlist(id);
    EXPECT_THAT(playlist, HasSubstr("\n2.ts"));
    EXPECT_STREQ(VEXP2P_GetCurrentPlayCDNURL(), "");
    for (const int number : {2, 0, 1}) {
        EXPECT_TRUE(Read(id, number) == Segment("film", number)) << number;
    }

    char buffer[1024];
    // A buffer of exactly the playlist's length is refused, so a caller has to offer more than the
    // text itself.
    EXPECT_EQ(VEXP2P_GetM3U8(id, buffer, static_cast<int>(playlist.size())), VEXP2P_ERR_TOO_SMALL);
    // The offset just past the last byte is out of range, while a negative one is answered as if
    // there were no task.
    EXPECT_EQ(VEXP2P_ReadTsData(id, "1.ts", kSegmentSize, buffer, sizeof buffer), VEXP2P_ERR_RANGE);
    for (const int offset : {-1, INT_MIN}) {
        EXPECT_EQ(VEXP2P_ReadTsData(id, "1.ts", offset, buffer, sizeof buffer), VEXP2P_ERR_NO_TASK) << offset;
    }
    EXPECT_EQ(VEXP2P_GetTsSize(id, "3.ts"), VEXP2P_ERR_NOT_LISTED);
    EXPECT_EQ(VEXP2P_ReadTsData(id, "3.ts", 0, buffer, sizeof buffer), VEXP2P_ERR_NOT_LISTED);
    ASSERT_EQ(VEXP2P_GetMediaData(id, buffer, sizeof buffer), sizeof buffer);
    EXPECT_TRUE(Segment("film", 0).starts_with(std::string_view(buffer, sizeof buffer)));
    EXPECT_EQ(VEXP2P_GetTotalTime(id), 3 * kSegmentSeconds);
    ASSERT_EQ(VEXP2P_GetTaskInfoEx(id, 0, buffer, sizeof buffer), 1);
    EXPECT_THAT(buffer, HasSubstr("film.hd.hls"));
    // Unlike the other exports here, this one answers 1 or 0: ten bytes cannot hold the text, and
    // that is no negative error code.
    EXPECT_EQ(VEXP2P_GetTaskInfoEx(id, 0, buffer, 10), 0);
    EXPECT_THAT(TakeEvents(), IsEmpty());

    // The text outlives its task, and another thread's call.
    const char* current = "";
    // The address is not there at once, so it is polled for. The pointer of the last call is kept,
    // because the check below is about that very text.
    ASSERT_TRUE(WaitUntil([&] { return *(current = VEXP2P_GetCurrentPlayCDNURL()) != '\0'; }));
    VEXP2P_DelAllTask();
    std::thread([] { EXPECT_STREQ(VEXP2P_GetCurrentPlayCDNURL(), ""); }).join();
    // A comparison with a std::string compares the characters, so this reads the kept text after
    // its task is gone.
    EXPECT_EQ(current, url);
}

// Both checks read the flags that the size requests and the reads answer.
TEST_F(Tasks, LearnHowThePlayerAsksFromItsSizeRequestsAndReads) {
    // A value that the check cannot arrive at by itself here, so that the 2 at the end must have
    // been written by it.
    vexp2p::GlobalConfig::PreDownloadHeadTsCount = 7;
    Publish("film", 6);
    const int id = Play("film");
    ASSERT_GT(Size(id, 0), 0);
    ASSERT_GT(Size(id, 1), 0);
    EXPECT_FALSE(vexp2p::GlobalInfo::IsNeedCheckDownloadMode);
    EXPECT_EQ(vexp2p::GlobalInfo::PlayTaskDownloadMode, 2) << "it asked for 1 before it had read 0";

    // The flag is still set before the read of 5, since 0 and 1 follow each other. The jump from 1
    // to 5 ends the check, and the two segments read before it become the head count.
    for (const int number : {0, 1, 5}) {
        EXPECT_TRUE(vexp2p::GlobalConfig::IsNeedCheckPreDownload);
        EXPECT_TRUE(Read(id, number) == Segment("film", number)) << number;
    }
    EXPECT_FALSE(vexp2p::GlobalConfig::IsNeedCheckPreDownload);
    EXPECT_EQ(vexp2p::GlobalConfig::PreDownloadHeadTsCount, 2) << "it probed 0 and 1, then jumped";
}

TEST_F(Tasks, AnswerByTheLastCallNotByTheLastEventThatRan) {
    // With the timer thread joined, queued events do not run. The answers up to its restart can
    // therefore come only from what the calls themselves recorded.
    GetInstance<publiclib::TimerThread>()->Join();
    const int id = VEXP2P_NewTaskByUrl(0, 0, VEXP2P_TASK_VOD, "film", "hd", Publish("film", 2).c_str());
    EXPECT_EQ(VEXP2P_GetTsSize(id, "0.ts"), VEXP2P_ERR_NOT_RUNNING);
    // The event holds its kind, the task's id and the error code, the same -6 that the task tells
    // below. Asking a task that was never started raises it; asking the stopped one further down
    // does not, as the last check shows.
    EXPECT_THAT(TakeEvents(), ElementsAre("3 1 -6"));
    EXPECT_EQ(VEXP2P_GetGlobalErrorCode(id), -6);

    VEXP2P_StartTask(id);
    EXPECT_EQ(VEXP2P_GetTsSize(id, "0.ts"), VEXP2P_NOT_YET);
    VEXP2P_StopTask(id);
    EXPECT_EQ(VEXP2P_GetTsSize(id, "0.ts"), VEXP2P_ERR_NOT_RUNNING);
    VEXP2P_StartTask(id);
    EXPECT_EQ(VEXP2P_GetTsSize(id, "0.ts"), VEXP2P_NOT_YET);

    // The start, stop and start made meanwhile take effect only now. The task has to end up
    // running, or the read would fail.
    GetInstance<publiclib::TimerThread>()->Start();
    EXPECT_TRUE(Read(id, 1) == Segment("film", 1));
    EXPECT_THAT(TakeEvents(), IsEmpty());
}

TEST_F(Tasks, OfAnUnknownTypeCannotStart) {
    // The task is made and tells its type, but each request to it is answered as if it did not
    // exist. The calls after the requests have no result to check; they only have to get through
    // without harm, as does the tick after them.
    const int id = VEXP2P_NewTaskByUrl(0, 0, 77, "film", "hd", Publish("film", 1).c_str());
    EXPECT_EQ(VEXP2P_GetTaskType(id), 77);
    EXPECT_EQ(VEXP2P_StartTask(id), 0);
    EXPECT_EQ(Playlist(id), Error(VEXP2P_ERR_NO_TASK));
    EXPECT_EQ(Size(id, 0), VEXP2P_ERR_NO_TASK);
    VEXP2P_SetIsCharge(id, 1);
    VEXP2P_CloseRequest(id, "0.ts");
    VEXP2P_StopTask(id);
    support::RunTicks();
}

// Counts plays: 7 and 8 make two, stopping 8 leaves one, the play without an id makes two again,
// and stopping 7 and then 8 leaves none. The pre-download does not count as a play, since the task
// ends although its own id was never stopped.
TEST_F(Tasks, APreDownloadServesThePlaysThatFollowUntilTheLastStops) {
    Publish("film", 2);
    const int prepared = Play("film", 0, VEXP2P_TASK_PREPARE);
    ASSERT_TRUE(Read(prepared, 0) == Segment("film", 0));
    const int requests = CountRequests("s0.ts");

    EXPECT_EQ(Play("film", 7), 7);
    EXPECT_EQ(Play("film", 8), 8);
    EXPECT_EQ(VEXP2P_GetTaskType(7), VEXP2P_TASK_VOD);
    VEXP2P_StopTask(8);
    EXPECT_TRUE(Read(7, 0) == Segment("film", 0));
    // An unchanged number of requests shows that play 7 was served with what the pre-download had
    // fetched.
    EXPECT_EQ(CountRequests("s0.ts"), requests);

    EXPECT_EQ(Play("film"), 8);
    VEXP2P_StopTask(7);
    EXPECT_EQ(Size(8, 0), kSegmentSize) << "a play without an id of its own counts too";
    VEXP2P_StopTask(8);
    EXPECT_EQ(Size(8, 0), VEXP2P_ERR_NOT_RUNNING);
}

// Null and empty names both lead to a key that names no video. Both tasks are started before
// either is read, so a shared task would show as the wrong film.
TEST_F(Tasks, VideosWithoutANameDoNotShareATask) {
    const int first = VEXP2P_NewTaskByUrl(0, 0, VEXP2P_TASK_VOD, nullptr, nullptr, Publish("a", 1).c_str());
    VEXP2P_StartTask(first);
    const int second = VEXP2P_NewTaskByUrl(0, 0, VEXP2P_TASK_VOD, "", "", Publish("b", 1).c_str());
    VEXP2P_StartTask(second);
    EXPECT_TRUE(Read(first, 0) == Segment("a", 0));
    EXPECT_TRUE(Read(second, 0) == Segment("b", 0));
}

// "a.b" with "hd" and "a" with "b.hd" would both be "a.b.hd.hls", and the second would play the first; so would two
// formats of a video id that fills the longest key.
TEST_F(Tasks, ANameThatCouldBeAnotherVideosIsRefused) {
    const std::string ab = Publish("ab", 1);
    // With its suffix this id would make 261 characters. Cut to 254, "hd" and "sd" would leave the
    // same key.
    const std::string longVid(254, 'v');
    const struct {
        std::string vid;
        const char* format;
        std::string urls;
    } rows[] = {{"a.b", "hd", ab},
                {"a", "b.hd", Publish("a", 1)},
                {"", "", ab + "?vids=a.b&defn=hd&"},
                {longVid, "hd", ab},
                {longVid, "sd", Publish("b", 1)}};
    for (const auto& row : rows) {
        const int id = VEXP2P_NewTaskByUrl(0, 0, VEXP2P_TASK_VOD, row.vid.c_str(), row.format, row.urls.c_str());
        EXPECT_EQ(id, VEXP2P_ERR_NO_TASK) << row.urls;
        // Starting the error code that came back in place of an id must do no harm.
        VEXP2P_StartTask(id);
    }
    // The first id is still free, so no refused call has used one up.
    EXPECT_EQ(Play("a"), 1) << "nothing was made before";
    EXPECT_TRUE(Read(1, 0) == Segment("a", 0));
}

TEST_F(Tasks, TellTheirInformationAsJsonWhateverTheirName) {
    // Mixes bytes that are not UTF-8 with characters that JSON must escape and with valid
    // sequences of two and four bytes. Each bad byte becomes one U+FFFD: two at the start, three
    // for the encoded surrogate and one for the sequence cut short at the end.
    const std::string name = "\xFF\xFE\"\\\n\xC3\xA9\xF0\x9F\x98\x80\xED\xA0\x80\xC3";
    const int id = VEXP2P_NewTaskByUrl(0, 0, VEXP2P_TASK_VOD, name.c_str(), "hd", Publish("film", 1).c_str());
    char info[1024];
    ASSERT_EQ(VEXP2P_GetTaskInfoEx(id, 0, info, sizeof info), 1);
    boost::system::error_code error;
    // The overload with an error code lets a malformed text be printed with the failure, where the
    // other would throw.
    const boost::json::value json = boost::json::parse(info, error);
    ASSERT_FALSE(error) << error.message() << ": " << info;
    EXPECT_EQ(json.as_object().at("keyID").as_string(),
              "\uFFFD\uFFFD\"\\\n\u00E9\U0001F600\uFFFD\uFFFD\uFFFD\uFFFD.hd.hls");
}

TEST_F(Tasks, AnIdNeverNamesTwoVideos) {
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        Publish(name, 1);
    }
    EXPECT_EQ(Play("a", 1), 1);
    EXPECT_EQ(Play("b"), 2);
    // The id asked for is only a wish: 2 belongs to "b", so "c" gets 3, and keeps 3 when it asks
    // for 1. The loop id is not granted either, and "d" gets the next number.
    EXPECT_EQ(Play("c", 2), 3);
    EXPECT_EQ(Play("c", 1), 3);
    EXPECT_EQ(Play("d", VEXP2P_LOOP_ID), 4);
    VEXP2P_StopTask(1);
    // Stopping "a" has freed its id, so another video may have it now.
    EXPECT_EQ(Play("e", 1), 1);
    for (const auto& [id, name] : {std::pair{1, "e"}, {2, "b"}, {3, "c"}, {4, "d"}}) {
        EXPECT_TRUE(Read(id, 0) == Segment(name, 0)) << name;
    }
}

// A failed task keeps its key but is not shared: a new task of the same name takes its place under
// another id, and the old id is then unknown.
TEST_F(Tasks, AFailedTaskRaisesItsEventAndIsReplacedAndSilenced) {
    Script("/film/list.m3u8", [](HttpExchange& exchange) { exchange.Reply(500); });
    const int failed = Play("film");
    EXPECT_EQ(Playlist(failed), Error(VEXP2P_ERR_HTTP_STATUS));
    EXPECT_THAT(TakeEvents(), ElementsAre("4 1 500"));
    EXPECT_EQ(VEXP2P_GetGlobalErrorCode(failed), 500);
    support::RunTicks();  // so that the next deletion pass is ten ticks away

    const int fresh = VEXP2P_NewTaskByUrl(0, 0, VEXP2P_TASK_VOD, "film", "hd", Publish("mirror", 1).c_str());
    EXPECT_NE(fresh, failed);
    EXPECT_EQ(VEXP2P_GetTaskType(failed), -1);
    EXPECT_EQ(VEXP2P_GetTaskType(-1), -1);
    support::RunEvents();
    // Taken after the pending events have run, so that lines of the old task's failure are already
    // counted. Any line beyond these would mean that it still retries.
    const int failures = support::CountLogLines("update m3u8 failed");
    VEXP2P_StartTask(fresh);
    support::RunTicks(2);
    EXPECT_TRUE(Read(fresh, 0) == Segment("mirror", 0));
    EXPECT_EQ(support::CountLogLines("update m3u8 failed"), failures);

    support::RunTicks(10);
    EXPECT_EQ(support::CountLogLines("film.hd.hls task is deleted"), 1);
}

// The download itself succeeds, but a playlist without segments leaves nothing to play.
TEST_F(Tasks, AnEmptyPlaylistIsAFailure) {
    Publish("empty", 0);
    EXPECT_EQ(Playlist(Play("empty")), Error(VEXP2P_ERR_DOWNLOAD));
}

// The player has the first half of a segment, and from now on only reads.
class MidSegment : public EngineFixture {
protected:
    static constexpr int kHalf = 128 * 1024;

    // Brings the player to the middle of segment 0: the server announces the full length, sends
    // half and holds the connection until the cut. It returns void because the ASSERT macros leave
    // a function with a plain return.
    void Begin(int type) {
        Publish("film", 2, "#EXT-X-MEDIA-SEQUENCE:0\n", type != VEXP2P_TASK_LIVE);
        Script("/film/s0.ts", [this](HttpExchange& exchange) {
            exchange.Send(HttpExchange::Head(200, "Content-Length: " + std::to_string(kSegmentSize) + "\r\n") +
                          Segment("film", 0).substr(0, kHalf));
            // The flag is captured as a shared pointer, so this wait does not depend on the
            // fixture's own member.
            exchange.WaitUntil([isCut = m_isCut] { return isCut->load(); });
            exchange.Close();
        });
        m_id = Play("film", 0, type);
        ASSERT_THAT(Playlist(m_id), HasSubstr("0.ts"));
        ASSERT_EQ(Size(m_id, 0), kSegmentSize);
        ASSERT_TRUE(ReadFrom(m_id, 0, 0, 1024) == Segment("film", 0).substr(0, 1024));
    }

    // The new handler has to be in place before the flag is set. The other way round, the retry
    // after the cut could still meet the handler that sends half.
    void CutAndThen(const testbed::ScriptedHttpServer::Handler& handler) {
        Script("/film/s0.ts", handler);
        *m_isCut = true;
    }

    // Gives the second half, or the text of the error that ended the read.
    std::string Rest() const { return ReadFrom(m_id, 0, kHalf, kSegmentSize); }

    int m_id = 0;
    const std::shared_ptr<std::atomic<bool>> m_isCut = std::make_shared<std::atomic<bool>>(false);
};

// A reader in the middle of a segment gets the stop as an answer, and no event is raised for it.
TEST_F(MidSegment, TheTaskStops) {
    Begin(VEXP2P_TASK_VOD);
    VEXP2P_StopTask(m_id);
    EXPECT_EQ(Rest(), Error(VEXP2P_ERR_NOT_RUNNING));
    EXPECT_THAT(TakeEvents(), IsEmpty());
}

TEST_F(MidSegment, TheLastUrlDies) {
    Begin(VEXP2P_TASK_VOD);
    CutAndThen([](HttpExchange& exchange) { exchange.Reply(404); });
    // The rest is asked for only after the task has given up, and some ticks later, so the status
    // has to be remembered and not just passed to a waiting reader.
    ASSERT_TRUE(WaitUntil([] { return support::CountLogLines("task abort") > 0; }));
    support::RunTicks(3);
    EXPECT_EQ(Rest(), Error(VEXP2P_ERR_HTTP_STATUS));
    EXPECT_THAT(TakeEvents(), ElementsAre("4 1 404"));
}

TEST_F(MidSegment, TheFileIsReplaced) {
    Begin(VEXP2P_TASK_VOD);
    // One byte longer, so the new file cannot be taken for the old one. Its second half must not
    // be joined to the first half already played, hence the error, after which a read from the
    // start gets the new file whole.
    const std::string other = support::RandomBytes(kSegmentSize + 1);
    CutAndThen([other](HttpExchange& exchange) { exchange.Serve(other); });
    EXPECT_EQ(Rest(), Error(VEXP2P_ERR_DOWNLOAD));
    EXPECT_TRUE(Read(m_id, 0) == other);
}

// What fails a video only costs a live task the segment: it is answered like number 99, which was
// never listed, and segment 1 still plays.
TEST_F(MidSegment, TheLiveSegmentIsSkipped) {
    Begin(VEXP2P_TASK_LIVE);
    CutAndThen([](HttpExchange& exchange) { exchange.Reply(404); });
    EXPECT_EQ(Rest(), Error(VEXP2P_ERR_NOT_LISTED));
    EXPECT_EQ(Size(m_id, 0), VEXP2P_ERR_NOT_LISTED);
    EXPECT_EQ(Size(m_id, 99), VEXP2P_ERR_NOT_LISTED);
    EXPECT_TRUE(Read(m_id, 1) == Segment("film", 1));
}

TEST_F(Tasks, ASegmentReleasedUnderItsReaderIsFetchedAgain) {
    Publish("film", 2);
    const int id = Play("film");
    ASSERT_EQ(Size(id, 0), kSegmentSize);
    // All but the last byte is read, so the reader still needs segment 0 when it is released.
    ASSERT_TRUE(ReadFrom(id, 0, 0, kSegmentSize - 1) == Segment("film", 0).substr(0, kSegmentSize - 1));
    ASSERT_TRUE(Read(id, 1) == Segment("film", 1));
    VEXP2P_SetConfig(VEXP2P_CONFIG_JSON, R"({"VodMaxCacheSizeMB": 0, "MinUseMemoryMB": 0})");
    support::RunTicks(7);
    // Without a release the last byte would come from memory and the check below would prove
    // nothing.
    ASSERT_GT(support::CountLogLines("release 0.ts memory"), 0);
    EXPECT_EQ(ReadFrom(id, 0, kSegmentSize - 1, kSegmentSize), Segment("film", 0).substr(kSegmentSize - 1));
}

TEST_F(Tasks, OnlyPaidOnesAreCleared) {
    Publish("paid", 1);
    Publish("free", 1);
    const int paid = Play("paid");
    const int free = Play("free");
    VEXP2P_SetIsCharge(paid, 2);
    VEXP2P_ClearChargeVideoInfo();
    EXPECT_EQ(Size(paid, 0), VEXP2P_ERR_NO_TASK);
    EXPECT_EQ(Size(free, 0), kSegmentSize);
}

// Each row offers a document under id 9 and checks the answer, the events and the reported codes.
// Rows that fail make no task, so 9 is still free for the good document; the last row finds it
// taken and gets 1.
TEST_F(Tasks, ComeFromVideoInformationDocuments) {
    auto& reportor = *GetInstance<vexp2p::Reportor>();
    // Stopped, so that the reports stay in the queue for this test to pop.
    reportor.Stop();
    const std::string server = Publish("film", 1);
    // Makes a document with one format, whose id is 2, and one server. The names vary because a
    // keyid replaces the key made of vid and format: "v.2.hls" becomes "k.hls". A vid of "v.2" is
    // refused, as it contains the separator.
    const auto document = [&](const std::string& names, const std::string& streamKey) {
        return "<root><s>o</s><fl><fi><id>2</id><name>hd</name><sl>1</sl></fi></fl><vl><vi>" + names + "<ul><ui><url>" +
               server + "</url><vt>1</vt><hls><pt>?a=1</pt><hk>" + streamKey + "</hk></hls></ui></ul></vi></vl></root>";
    };
    const std::string good = document("<vid>v</vid>", "SECRET");
    const struct {
        std::string xml;
        int answer;
        std::vector<std::string> events;
        std::vector<int> reports;
    } rows[] = {
        {"", -1, {}, {0x10900}},
        {"no xml", VEXP2P_ERR_BAD_DOCUMENT, {"1 9 0"}, {0x10901}},
        {"<root><s>f</s></root>", -1, {"2 9 -1"}, {0x10902}},
        {"<root><s>f</s><em>85</em><hk>SECRET</hk></root>", -1, {"2 9 85"}, {0x10902}},
        {document("<vid>v</vid>", ""), -1, {}, {0x10903}},
        {document("<vid>v.2</vid>", "SECRET"), -1, {}, {}},
        {good, 9, {}, {0}},
        {document("<vid>v</vid><keyid>k</keyid>", "SECRET"), 1, {}, {0x10904, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.xml);
        EXPECT_EQ(VEXP2P_NewTaskByVinfo(9, 0, VEXP2P_TASK_VOD, "asked", nullptr, row.xml.c_str()), row.answer);
        EXPECT_EQ(TakeEvents(), row.events);
        std::vector<int> reports;
        while (auto item = reportor.PopReportItem()) {
            // Other reports may be in the queue too; those of this test carry the vid given to the
            // call and not the one in the document.
            if (item->pairs["vid"] == "asked") {
                reports.push_back(std::stoi(item->pairs["errCode"]));
            }
        }
        EXPECT_EQ(reports, row.reports);
    }

    // One byte more than the document, filled with a mark. The call demands that extra byte but
    // does not write to it, so the mark is still there afterwards.
    std::string text(good.size() + 1, '!');
    const int length = static_cast<int>(good.size());
    EXPECT_EQ(VEXP2P_GetTaskVinfo(9, nullptr, length), VEXP2P_ERR_BAD_BUFFER);
    EXPECT_EQ(VEXP2P_GetTaskVinfo(9, text.data(), length), VEXP2P_ERR_TOO_SMALL);
    EXPECT_EQ(VEXP2P_GetTaskVinfo(9, text.data(), length + 1), length);
    EXPECT_EQ(text, good + "!");

    for (const auto& [id, key] : {std::pair{9, "\"v.2.hls\""}, {1, "\"k.hls\""}}) {
        VEXP2P_StartTask(id);
        EXPECT_TRUE(Read(id, 0) == Segment("film", 0));
        char info[1024];
        ASSERT_EQ(VEXP2P_GetTaskInfoEx(id, 0, info, sizeof info), 1);
        EXPECT_THAT(info, HasSubstr(key));
    }
    EXPECT_EQ(CountRequests("hlskey=SECRET"), 2);
    // The key goes into the requests but must not reach the log, not even from the documents that
    // were refused.
    EXPECT_THAT(support::CapturedLog(), Not(HasSubstr("SECRET")));
}

TEST_F(Tasks, AnswerPeersWhileTheTaskManagerIsBusyAndSayByeAtUninit) {
    using namespace PeerProtocol;
    const std::string url = Publish("film", 1);
    const int nameless = VEXP2P_NewTaskByUrl(0, 0, VEXP2P_TASK_VOD, "", "", url.c_str());
    VEXP2P_StartTask(nameless);
    const int film = Play("film");
    // Both tasks have to be running before the peer calls, or silence about the nameless one would
    // prove nothing.
    ASSERT_EQ(Size(nameless, 0) + Size(film, 0), 2 * kSegmentSize);

    const support::UdpPeer peer;
    // When nothing arrives, an empty head comes back, so the expectations fail instead of the
    // dereference.
    const auto nextHead = [&] {
        const auto datagram = peer.Receive();
        return datagram ? PeekHead(datagram->bytes).value() : PacketHead{};
    };
    PacketHead reply;
    // A std::function, because the callback cannot capture and gets this object through its void
    // pointer, for which it needs a type to cast to.
    std::function<void()> greet = [&] {
        unsigned short port = 0;
        GetUdpIPAndPort(nullptr, &port, nullptr, nullptr);
        // Only the last key may be answered: the first belongs to the nameless task and the second
        // to no task. The first datagram to come back must therefore be for the film.
        for (const char* key : {"..hls", "other.hd.hls", "film.hd.hls"}) {
            const HelloReq hello{.head = {.command = Command::HelloReq, .channelId = 1, .peerId = 5, .key = key}};
            peer.Send(vorl::Encode(hello), {support::kLoopback, port});
        }
        reply = nextHead();
    };
    // An event is raised with the task manager's lock held.
    VEXP2P_SetCallbackFunc(
        [](void* param, int, int, void*, void*) {
            (*static_cast<decltype(greet)*>(param))();
            return 0;
        },
        &greet);
    // Asking a task that was never started raises an event, which runs the greeting. The reply is
    // awaited inside that callback, so it can come only if answering a peer does not need the
    // lock.
    Size(VEXP2P_NewTaskByUrl(0, 0, VEXP2P_TASK_VOD, "unstarted", "hd", url.c_str()), 0);
    EXPECT_EQ(reply.command, Command::HelloRsp);
    EXPECT_EQ(reply.key, "film.hd.hls");

    // The greeting has made the peer known to the engine, which is why it is told goodbye.
    VEXP2P_Uninit();
    EXPECT_THAT(nextHead().command, testing::AnyOf(Command::ByeReq, Command::ByeRsp));
}

}  // namespace
