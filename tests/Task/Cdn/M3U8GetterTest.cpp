/*
 * Fetches playlists from scripted servers and checks the one reply that each fetch hands to its
 * listener, as well as the segment URLs built from a playlist's address. The fixture is itself the
 * listener and puts replies into a queue, from which the tests take them in order. SendHttpRequest
 * sets the URL and UpdateM3u8 fetches it again. A refused URL is reported through the listener
 * too, so a test has to take that reply before it looks at the next.
 */
#include "Task/Cdn/M3U8Getter.h"

#include "Config/GlobalConfig.h"
#include "publiclib/squeue.h"
#include "tests/Http/HttpFixture.h"

namespace vexp2p {
namespace {

constexpr int kPatienceMs = 600'000;  // no load gets there
// A little over 3000 bytes, so the cuts after 2000 and 2048 bytes fall inside the text.
const std::string kPlaylist = "#EXTM3U\n" + std::string(3000, '#') + "\n#EXTINF:2,\n0.ts\n";

// Gives the URL built for a single entry, or "refused" if MakeUrl fails, which keeps a refusal
// apart from an entry whose URL is empty.
std::string UrlOf(const HttpHelper::Url& source, const std::string& uri) {
    M3U8::M3u8Context context;
    context.lsExtInf.push_back({.uri = uri});
    return M3U8Getter::MakeUrl(source, context) ? context.lsExtInf[0].url : "refused";
}

class M3U8GetterTest : public support::HttpFixture, public M3U8Listener {
protected:
    void OnM3u8Callback(M3U8Reply reply) override { m_replies.push_back(std::move(reply)); }

    M3U8Reply Reply() {
        EXPECT_TRUE(support::WaitUntil([&] { return m_replies.size() > 0; }));
        // If no reply came, the wait has already recorded a failure, and the empty reply lets the
        // test go on.
        return m_replies.pop_front().value_or(M3U8Reply{});
    }

    publiclib::squeue<M3U8Reply> m_replies;
    // Declared after the queue and so destroyed before it: a callback during destruction still
    // finds the queue.
    M3U8Getter m_getter{this, kPatienceMs};
};

TEST(M3U8GetterMakeUrl, JoinsEntriesToThePlaylistsDirectory) {
    EXPECT_EQ(UrlOf({"h", 80, "/a/i.m3u8"}, "1.ts"), "http://h/a/1.ts?cost=low&cdncode=%2FA7E9D04B3C61F258%2F");

    GlobalConfig::IsCdnCodeSwitch = false;
    // A slash in the playlist's query does not count as a directory, an entry with a leading slash
    // still goes below the playlist's directory, and an underscore becomes %5F. A complete URL is
    // left as it is. Without a host or a port nothing can be built.
    const std::tuple<HttpHelper::Url, std::string, std::string> cases[] = {
        {{"h", 8080, "/a/b/i.m3u8?k=1"}, "1.ts?x=a_b&y=?", "http://h:8080/a/b/1.ts?x=a%5Fb&y=?&cost=low"},
        {{"h", 80, "/a/i.m3u8?sig=x/y"}, "1.ts", "http://h/a/1.ts?cost=low"},
        {{"h", 80, "/i.m3u8"}, "c/1.ts", "http://h/c/1.ts?cost=low"},
        {{"h", 80, "/a/i.m3u8"}, "/c/1.ts", "http://h/a/c/1.ts?cost=low"},
        {{"h", 80, "/a/i.m3u8"}, "http://other/1.ts?x=_", "http://other/1.ts?x=_"},
        {{"h", 80, "/a/i.m3u8"}, "", ""},
        {{"", 80, "/a/i.m3u8"}, "1.ts", "refused"},
        {{"h", 0, "/a/i.m3u8"}, "1.ts", "refused"},
    };
    for (const auto& [source, uri, expected] : cases) {
        EXPECT_EQ(UrlOf(source, uri), expected);
    }
}

TEST_F(M3U8GetterTest, EachFetchGivesItsOwnTextOrItsError) {
    m_server.SetHandler([](Exchange& x) { x.ServeCut(kPlaylist, 2000); });
    ASSERT_TRUE(m_getter.SendHttpRequest(m_server.Url("/i.m3u8")));
    const M3U8Reply failure = Reply();
    EXPECT_EQ(failure.http.error, HttpError::ClosedEarly);
    EXPECT_EQ(failure.text, "");

    m_server.SetHandler([](Exchange& x) { x.Serve(kPlaylist); });
    ASSERT_TRUE(m_getter.UpdateM3u8());
    // The 2000 bytes of the broken fetch must not stand in front of this text.
    EXPECT_EQ(Reply().text, kPlaylist);

    m_server.SetHandler([](Exchange& x) { x.ReplyChunked(kPlaylist, 100); });
    ASSERT_TRUE(m_getter.UpdateM3u8());
    EXPECT_EQ(Reply().text, kPlaylist);
    // Connection 0 ended with the cut reply, so the third fetch shares connection 1 with the
    // second.
    EXPECT_EQ(m_server.Requests().back().connection, 1);
    EXPECT_EQ(m_server.Requests().back().from, -1);
}

TEST_F(M3U8GetterTest, SegmentsLieBesideThePlaylistThatARedirectLedTo) {
    const testbed::ScriptedHttpServer edge([](Exchange& x) { x.Serve(kPlaylist); });
    m_server.SetHandler([&](Exchange& x) { x.Redirect(edge.Url("/edge/7/i.m3u8")); });
    m_getter.SendHttpRequest(m_server.Url("/entry/i.m3u8"));
    const M3U8Reply reply = Reply();
    EXPECT_EQ(reply.url, m_server.Url("/entry/i.m3u8"));
    // Entries are resolved against the address that finally answered, while the reply's url stays
    // the one that was asked for.
    EXPECT_THAT(UrlOf(reply.http.source, "0.ts"), testing::StartsWith(edge.Url("/edge/7/0.ts?")));
}

TEST_F(M3U8GetterTest, ANewUrlDoesNotDamageTheRunningFetch) {
    // Declared before the server whose handler reads it, so it outlives that handler.
    std::atomic<bool> goOn = false;
    const testbed::ScriptedHttpServer slow([&](Exchange& x) {
        x.Send(Exchange::Head(200, "Content-Length: " + std::to_string(kPlaylist.size()) + "\r\n"));
        x.Send(kPlaylist.substr(0, 2048));
        x.WaitUntil([&] { return goOn.load(); });
        x.Send(kPlaylist.substr(2048));
    });
    m_getter.SendHttpRequest(slow.Url("/old"));
    ASSERT_TRUE(support::WaitUntil([&] { return slow.CountRequests() == 1; }));
    Exchange::Pause();
    // False means that no fetch was started. The new URL is kept all the same, and the update
    // after the old reply goes there.
    EXPECT_FALSE(m_getter.SendHttpRequest(m_server.Url("/new")));
    goOn = true;
    const M3U8Reply reply = Reply();
    EXPECT_EQ(reply.url, slow.Url("/old"));
    EXPECT_EQ(reply.text, kPlaylist);

    EXPECT_TRUE(m_getter.UpdateM3u8());
    WaitForRequests(1);
}

TEST_F(M3U8GetterTest, TellsTheListenerOfAnUnusableUrlAndOfAHugePlaylist) {
    EXPECT_FALSE(m_getter.SendHttpRequest("https://127.0.0.1/i.m3u8"));
    const M3U8Reply reply = Reply();
    EXPECT_EQ(reply.http.error, HttpError::BadUrl);
    EXPECT_EQ(reply.url, "https://127.0.0.1/i.m3u8");

    // 64 MiB and one byte. The declared length is enough for the refusal, since no body is sent.
    m_server.SetHandler([](Exchange& x) { x.Send(Exchange::Head(200, "Content-Length: 67108865\r\n")); });
    m_getter.SendHttpRequest(m_server.Url("/i.m3u8"));
    EXPECT_EQ(Reply().http.error, HttpError::NoMemory);
}

TEST_F(M3U8GetterTest, RefusesAShortPlaylistThatWouldTakeGigabytesOnceListed) {
    // Two limits are tested: the number of entries, and the size of the URLs built from them. Half
    // the entries are too many if each URL repeats a directory of 2000 characters.
    const std::tuple<std::string, int, HttpError> cases[] = {
        // directory, entries, error
        {"/a", M3U8Getter::kMaxEntries, HttpError::None},
        {"/a", M3U8Getter::kMaxEntries + 1, HttpError::NoMemory},
        {"/" + std::string(2000, 'a'), M3U8Getter::kMaxEntries / 2, HttpError::NoMemory},
    };
    for (const auto& [directory, count, error] : cases) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += "#EXTINF:1,a\n";
        }
        m_server.SetHandler([text](Exchange& x) { x.Serve(text); });
        m_getter.SendHttpRequest(m_server.Url(directory + "/i.m3u8"));
        const M3U8Reply reply = Reply();
        EXPECT_EQ(reply.http.error, error) << count;
        EXPECT_EQ(reply.text.size(), error == HttpError::None ? text.size() : 0);
    }
}

}  // namespace
}  // namespace vexp2p
