/*
 * Tests the local HTTP server over real loopback sockets, with FakeEngine answering in place of
 * the engine. The fixture resets the fake, gives it a playlist and two segments, and starts the
 * server; a case then changes the fake through Engine(), sends requests with Player, and compares
 * the bytes and the counts that the fake has kept. The server runs on its own thread, so cases
 * wait for its progress with WaitUntil, and idle time passes through Tick::Advance instead of
 * sleeping. The last cases try the server's building blocks alone, without a connection.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "localProxy/src/api/LocalProxy.h"
#include "localProxy/src/localserver/Eviction.h"
#include "localProxy/src/localserver/LocalServer.h"
#include "localProxy/src/localserver/RequestRate.h"
#include "localProxy/src/localserver/RequestReader.h"
#include "localProxy/src/localserver/RetryDelay.h"
#include "localProxy/src/localserver/SendBuffer.h"
#include "localProxy/src/log/LogHelper.h"
#include "publiclib/Tick.h"
#include "sorvane.h"
#include "tests/localProxy/DescriptorFamine.h"
#include "tests/localProxy/FakeEngine.h"
#include "tests/localProxy/FullStandardOutput.h"
#include "tests/localProxy/StandardOutputTap.h"
#include "tests/support/Player.h"

namespace localproxy {
namespace {

using namespace std::chrono_literals;
using support::WaitUntil;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

constexpr size_t kMiB = 1024 * 1024;
constexpr char kPlaylistType[] = "application/vnd.apple.mpegurl";
constexpr char kSegmentType[] = "video/MP2T";

// The whole expected reply, compared byte for byte, so the order and spelling of the headers count
// too. `range` is what follows "bytes ", and it is there in a 200 as well as in a 206.
std::string Reply(const std::string& status, const std::string& type, const std::string& range, const std::string& body,
                  const std::string& connection = "keep-alive") {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nConnection: " + connection +
           "\r\nContent-Range: bytes " + range +
           "\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The range covers the body itself: the ten characters of "bytes=10-5" give 0-9/10. The signed
// size keeps the subtraction from wrapping round when the body is empty.
std::string Error(const std::string& status, const std::string& body) {
    return Reply(status, "text/plain", publiclib::Format("0-%td/%zu", std::ssize(body) - 1, body.size()), body);
}

std::string Unsatisfiable(int size) {
    return Reply("416 Requested Range Not Satisfiable", "text/plain", "*/" + std::to_string(size),
                 "Requested Range Not Satisfiable");
}

std::set<int> OpenDescriptors() {
    std::set<int> descriptors;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        descriptors.insert(std::stoi(entry.path().filename()));
    }
    // The iterator had a descriptor of its own open on the directory and listed it too. It is
    // closed by now, so this check drops it.
    std::erase_if(descriptors, [](int descriptor) { return fcntl(descriptor, F_GETFD) < 0; });
    return descriptors;
}

// Counts occurrences that do not overlap. `part` must not be empty, or the search would find the
// same place for ever.
size_t Occurrences(std::string_view text, std::string_view part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// A sanitizer's allocator keeps what was freed, and its shadow grows with what was touched.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsMeasurable = false;
#elif defined(__has_feature)
// Clang tells of its sanitizers through __has_feature, not through the macros tested above.
constexpr bool kMemoryIsMeasurable = !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer);
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

// The file counts in pages, and its second number is the resident part: 1000 pages of 4096 bytes
// are 4096000 bytes.
size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t total = 0;
    size_t resident = 0;
    statm >> total >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The server's ends of its connections that may still hold bytes for their player, whether the server holds them
// or has let the system deliver the rest: one line of /proc/net/tcp each. The table is read in pieces while others
// change it, so a line may come twice; the remote address tells them apart.
size_t ServerEndsHoldingBytes(uint16_t port) {
    // Established, FIN-WAIT-1, CLOSE-WAIT, LAST-ACK and CLOSING, in the kernel's numbering.
    static const std::set<std::string> kMayHoldBytes = {"01", "04", "08", "09", "0B"};
    std::ifstream table("/proc/net/tcp");
    const std::string local = publiclib::Format("0100007F:%04X", port);
    std::set<std::string> remotes;
    std::string line;
    // Skips the line of headings; the call at the end of the loop skips the columns after the
    // state.
    std::getline(table, line);
    for (std::string slot, address, remote, state; table >> slot >> address >> remote >> state;) {
        if (address == local && kMayHoldBytes.contains(state)) {
            remotes.insert(remote);
        }
        std::getline(table, line);
    }
    return remotes.size();
}

// dup() needs one free descriptor, so EMFILE means that there is none. Standard input must be
// open, or the call would fail for another reason and the answer would be false. errno is read
// only after a failure, as a success does not set it.
bool IsOutOfDescriptors() {
    const publiclib::Descriptor probe(dup(STDIN_FILENO));
    return !probe && errno == EMFILE;
}

class LocalServerTest : public testing::Test {
protected:
    LocalServerTest() {
        SetLogSink([](const LogLine& line) { support::CaptureLog(line.message); });
        // The fake outlives each case, so it is cleared and filled before the server starts and
        // can ask it anything.
        Engine()->Reset();
        Engine()->playlist = "#EXTM3U\n";
        Engine()->segments["0.ts"] = {"0123456789"};
        // Its size stays unknown, so a request for it waits until a case resets sizeAnswer; then
        // the four bytes of "late" are served.
        Engine()->segments["unsized.ts"] = {.bytes = "late", .sizeAnswer = VEXP2P_NOT_YET};
        EXPECT_EQ(lpInit(), 0);
    }
    // Several cases have stopped the server by now; one stop too many does no harm, as
    // RunsWhileItHasAUser checks.
    ~LocalServerTest() override { lpDeInit(); }

    // Leaves the reply unread, so that the caller decides how much of it to take and when to hang
    // up.
    static Player Ask(const std::string& target, const std::string& headers = "") {
        Player player(lpGetPort());
        player.Send(Player::Get(target, headers));
        return player;
    }

    // Returns a copy made under the lock, as the server may add to the list while a matcher walks
    // through it.
    static std::vector<std::string> ClosedRequests() { return Engine()->closedRequests; }

    // Initialized before the constructor's body runs, so it shows the descriptors from before the
    // server's start.
    const std::set<int> m_descriptorsBefore = OpenDescriptors();
};

TEST_F(LocalServerTest, RepliesByteForByteOnOneConnection) {
    // The size of these two is known, but the first read fails. No head has gone out yet, so the
    // reply can still carry the error's own status: 404 for the first, 416 for the second.
    Engine()->segments["gone.ts"] = {.bytes = "12345", .stored = 0, .beyondStored = VEXP2P_ERR_NOT_LISTED};
    Engine()->segments["shrunk.ts"] = {.bytes = "12345", .stored = 0, .beyondStored = VEXP2P_ERR_RANGE};
    const std::string whole = Reply("200 OK", kSegmentType, "0-9/10", "0123456789");
    const std::string playlist = Reply("200 OK", kPlaylistType, "0-7/8", "#EXTM3U\n");
    const std::string longText(200, 'x');
    // Numbers too large are clamped, not wrapped: 4294967303 is 2^32 + 7, yet it must become
    // 2147483647 and not task 7, and a range from 2^32 must not start at 0. A range that covers
    // everything, or has another unit than bytes, gets a plain 200. A playlist's task comes from
    // the first id in the query, not from the path, and a bad query is echoed up to 126
    // characters.
    const struct {
        std::string target;
        std::optional<std::string> range;
        std::string reply;
    } cases[] = {
        {"/vodhls/7/0.ts", {}, whole},
        {"/livehls/7/0.ts?cost=low", {}, whole},
        {"/vodhls/7/" + longText + "/0.ts", {}, whole},
        {"/vodhls/7/0.ts", "bytes=0-9", whole},
        {"/vodhls/7/0.ts", "items=1-2", whole},
        {"/vodhls/7/0.ts", "bytes=4-", Reply("206 Partial Content", kSegmentType, "4-9/10", "456789")},
        {"/vodhls/7/0.ts", "bytes=0-0", Reply("206 Partial Content", kSegmentType, "0-0/10", "0")},
        {"/vodhls/7/0.ts", "bytes=9-99999999999999999999", Reply("206 Partial Content", kSegmentType, "9-9/10", "9")},
        {"/vodhls/7/0.ts", "bytes=10-", Unsatisfiable(10)},
        {"/vodhls/7/0.ts", "bytes=4294967296-", Unsatisfiable(10)},
        {"/vodhls/7/0.ts", "bytes=10-5", Error("400 Bad Request", "bytes=10-5")},
        {"/vodhls/7/0.ts", "bytes=-5", Error("400 Bad Request", "bytes=-5")},
        {"/vodhls/7/0.ts", "bytes=", Error("400 Bad Request", "bytes=")},
        {"/vodhls/0/0.ts", {}, Error("400 Bad Request", "/vodhls/0/0.ts")},
        {"/vodhls/-7/0.ts", {}, Error("400 Bad Request", "/vodhls/-7/0.ts")},
        {"/vodhls/7/", {}, Error("400 Bad Request", "/vodhls/7/")},
        {"/vodhls/4294967303/0.ts", {}, Error("404 Not Found", "TS not found! task_id:2147483647, filename:0.ts ")},
        {"/vodhls/7/m3u8/m3u8?id=7", {}, Error("404 Not Found", "TS not found! task_id:7, filename:m3u8 ")},
        {"/livehls/7/gone.ts", {}, Error("404 Not Found", "TS not found! task_id:7, filename:gone.ts ")},
        {"/vodhls/7/shrunk.ts", {}, Unsatisfiable(5)},
        {"/livehls/7/m3u8?id=7", {}, playlist},
        {"/vodhls/1/m3u8?vid=3&idx=4&id=7&id=5", {}, playlist},
        {"/vodhls/7/m3u8?id=7", "bytes=1-3", Reply("206 Partial Content", kPlaylistType, "1-3/8", "EXT")},
        {"/vodhls/7/m3u8?id=7", "bytes=8-", Unsatisfiable(8)},
        {"/vodhls/7/m3u8?id=7", "bytes=3-1", Error("400 Bad Request", "bytes=3-1")},
        {"/vodhls/7/m3u8?id=8", {}, Error("404 Not Found", "Get M3U8 failed! task_id:8 error:-1.")},
        {"/livehls/7/m3u8", {}, Error("400 Bad Request", "")},
        {"/livehls/7/m3u8?id=&a=1", {}, Error("400 Bad Request", "id=&a=1")},
        {"/livehls/7/m3u8?" + longText, {}, Error("400 Bad Request", longText.substr(0, 126))},
    };
    // One connection serves all rows, so each error must leave it usable, and a stray byte after
    // one reply would spoil the next comparison.
    Player player(lpGetPort());
    for (const auto& c : cases) {
        player.Send(Player::Get(c.target, c.range ? "range: " + *c.range + "\r\n" : ""));
        ASSERT_EQ(player.ReadReply(), c.reply) << c.target << " " << c.range.value_or("");
    }

    lpDeInit();
    EXPECT_EQ(player.ReadToEnd(), "");
    // Each reply was complete, and the engine is told only of segments that were given up.
    EXPECT_THAT(ClosedRequests(), IsEmpty());
}

TEST_F(LocalServerTest, StaysOpenOnlyForKeepAlive) {
    // HTTP/1.1 stays open by default and HTTP/1.0 only on request. A Connection header that does
    // not name keep-alive closes even under 1.1, as the TE row shows.
    for (const auto& [ending, keepAlive] : std::initializer_list<std::pair<std::string, bool>>{
             {"HTTP/1.1\r\n", true},
             {"HTTP/1.0\r\nConnection: Keep-Alive\r\n", true},
             {"HTTP/1.0\r\n", false},
             {"HTTP/1.1\r\nConnection: close\r\n", false},
             {"HTTP/1.1\r\nConnection: TE\r\n", false},
         }) {
        Player player(lpGetPort());
        player.Send("GET /vodhls/7/0.ts " + ending + "\r\n");
        EXPECT_EQ(player.ReadReply(),
                  Reply("200 OK", kSegmentType, "0-9/10", "0123456789", keepAlive ? "keep-alive" : "close"));
        // The second request tells whether the connection really does what the header said: a
        // closed one yields an empty body.
        player.Send(Player::Get("/vodhls/7/0.ts"));
        EXPECT_EQ(player.ReadBody(), keepAlive ? "0123456789" : "") << ending;
    }
}

TEST_F(LocalServerTest, AnswersAPlayerThatHasStoppedSendingAndThenCloses) {
    for (const auto& [version, connection] : {std::pair{"HTTP/1.0", "close"}, {"HTTP/1.1", "keep-alive"}}) {
        Player player(lpGetPort());
        player.Send(publiclib::Format("GET /vodhls/7/0.ts %s\r\n\r\n", version));
        // Ends only the player's sending side. The end of input must not cost it a reply that is
        // ready, but the connection closes afterwards, even where the reply said keep-alive.
        player.StopSending();
        EXPECT_EQ(player.ReadToEnd(), Reply("200 OK", kSegmentType, "0-9/10", "0123456789", connection)) << version;
    }
    EXPECT_THAT(ClosedRequests(), IsEmpty());
}

TEST_F(LocalServerTest, ClosesWithoutAReplyOnWhatIsNotForIt) {
    Engine()->segments["throws.ts"].throws = true;
    // As long as the largest request allowed, so together with the bytes before it, it goes over
    // the limit.
    const std::string filler(RequestReader::kMaxRequestSize, 'a');
    for (const std::string& request : {
             Player::Get("/other/path"),
             Player::Get("/vodhls/x/0.ts"),
             Player::Get("/livehls/"),
             Player::Get("/LIVEHLS/7/m3u8?id=7"),
             Player::Get("/vodhls/7/throws.ts"),
             std::string("\x16\x03\x01 hello\r\n\r\n"),
             "GET /vodhls/7/0.ts HTTP/1.1\r\nCookie: " + filler,
             Player::Get("/vodhls/7/0.ts", "Content-Length: 99999999999\r\n"),
             Player::Get("/vodhls/7/0.ts", "Transfer-Encoding: chunked\r\n") + "1;" + filler,
         }) {
        Player player(lpGetPort());
        player.Send(request);
        EXPECT_EQ(player.ReadToEnd(), "") << request.substr(0, 80);
    }
    // The server has outlived all of these, the exception thrown by the engine included.
    EXPECT_EQ(Ask("/vodhls/7/0.ts").ReadBody(), "0123456789");
}

TEST_F(LocalServerTest, AnswersPipelinedRequestsInOrder) {
    constexpr int kRequests = 500;  // more than the server reads ahead
    // The four bytes "GET " after the third request are its body. A server that took them for the
    // start of the next request would misread everything that follows.
    std::string requests = Player::Get("/vodhls/7/unsized.ts") + "HEAD /vodhls/7/0.ts HTTP/1.1\r\n\r\n" +
                           Player::Get("/vodhls/7/0.ts", "Content-Length: 4\r\n") + "GET ";
    for (int i = 0; i < kRequests; ++i) {
        requests += Player::Get("/vodhls/7/0.ts", publiclib::Format("Range: bytes=%d-%d\r\n", i % 10, i % 10));
    }
    Player player(lpGetPort());
    player.Send(requests);
    // A second size request shows that the first reply is waiting and being retried; the others
    // must queue behind it, though they could be answered at once.
    ASSERT_TRUE(WaitUntil([] { return Engine()->sizeRequests > 1; }));
    Engine()->segments["unsized.ts"].sizeAnswer.reset();

    EXPECT_EQ(player.ReadBody(), "late");
    const std::string headOnly = player.ReadHead();
    // The same target as the HEAD before it: the head must be identical, and no body may have
    // followed the HEAD, or it would turn up here.
    EXPECT_EQ(player.ReadReply(), headOnly + "0123456789");
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_EQ(player.ReadBody(), std::to_string(i % 10)) << i;
    }
}

TEST_F(LocalServerTest, WaitsForAPlaylistAndRefusesOneTooLargeForItsFamily) {
    Engine()->playlist.clear();
    Player waiting = Ask("/livehls/7/m3u8?id=7");
    // An empty playlist means not yet, so the server must ask again instead of answering.
    ASSERT_TRUE(WaitUntil([] { return Engine()->playlistRequests > 2; }));
    std::string playlist = support::RandomBytes(32768);
    Engine()->playlist = playlist;
    // Compared inside EXPECT_TRUE, so that a failure does not print 32 KiB of random bytes.
    EXPECT_TRUE(waiting.ReadBody() == playlist);

    const std::string tooLarge = Error("404 Not Found", "Get M3U8 failed! task_id:7 error:-2.");
    // The live family takes 32768 bytes, and this makes 32769. The other family takes the 3 MiB
    // below and refuses 64 MiB and one byte.
    Engine()->playlist += "x";
    EXPECT_EQ(Ask("/livehls/7/m3u8?id=7").ReadReply(), tooLarge);

    Engine()->playlist = playlist = support::RandomBytes(3 * kMiB);
    EXPECT_TRUE(Ask("/vodhls/7/m3u8?id=7", "Range: bytes=5-\r\n").ReadBody() == playlist.substr(5));
    Engine()->playlist.resize(64 * kMiB + 1);
    EXPECT_EQ(Ask("/vodhls/7/m3u8?id=7").ReadReply(), tooLarge);
}

TEST_F(LocalServerTest, StreamsASegmentAsItArrives) {
    const std::string bytes = support::RandomBytes(3 * kMiB + 17);
    // The size is known and no byte is there yet, so the head goes out at once and the body
    // follows as it arrives.
    Engine()->segments["1.ts"] = {.bytes = bytes, .stored = 0};
    Player player = Ask("/vodhls/7/1.ts");
    EXPECT_THAT(player.ReadHead(), StartsWith("HTTP/1.1 200 OK\r\n"));

    std::string body;
    // Each step reads just what has become available: 1024 bytes, then 1047552 up to 1 MiB, then
    // the remaining 2097169.
    for (const size_t stored : {size_t{1024}, kMiB, bytes.size()}) {
        Engine()->segments["1.ts"].stored = stored;
        body += player.Read(stored - body.size());
    }
    EXPECT_TRUE(body == bytes);
    // The size is asked for once, however often the reply had to wait for data.
    EXPECT_EQ(Engine()->sizeRequests, 1);
}

// A 200 with its Content-Length has gone out, so the status can no longer change. Closing before
// all six bytes are sent is how the player learns of the failure.
TEST_F(LocalServerTest, AnErrorAfterTheHeadClosesTheConnection) {
    for (const int error : {VEXP2P_ERR_NOT_LISTED, VEXP2P_ERR_RANGE}) {
        for (const size_t stored : {0, 3}) {
            Engine()->segments["1.ts"] = {.bytes = "abcdef", .stored = stored};
            Player player = Ask("/livehls/7/1.ts");
            EXPECT_THAT(player.ReadHead(), StartsWith("HTTP/1.1 200 OK\r\n"));
            // Set only after the head has been read; a read that failed earlier would get an error
            // reply, as for gone.ts.
            Engine()->segments["1.ts"].beyondStored = error;
            EXPECT_EQ(player.ReadToEnd(), std::string("abcdef", stored));
        }
    }
}

TEST_F(LocalServerTest, ASlowPlayerHoldsUpNobodyAndIsNotReadAheadOf) {
    // Far more than the system's socket buffers take, and held only once: memory is dear under a sanitizer.
    constexpr size_t kParts = 24;
    // One byte more than a MiB, so the repeated parts do not line up with whole MiBs, and a block
    // sent twice or left out shows in the comparison.
    const std::string part = support::RandomBytes(kMiB + 1);
    std::string bytes;
    bytes.reserve(kParts * part.size());
    for (size_t i = 0; i < kParts; ++i) {
        bytes += part;
    }
    Engine()->segments["1.ts"].bytes = std::move(bytes);
    Player slow = Ask("/vodhls/7/1.ts");
    slow.ReadHead();

    // Each of these takes a turn of the server's, in which the slow reply would move on if it could.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(Ask("/vodhls/7/0.ts").ReadBody(), "0123456789");
    }
    // About 18 of the 24 MiB: the server must stop reading from the engine once the player's
    // buffers are full.
    EXPECT_LT(Engine()->bytesRead, kParts * part.size() * 3 / 4);
    for (size_t i = 0; i < kParts; ++i) {
        ASSERT_TRUE(slow.Read(part.size()) == part) << i;
    }
}

TEST_F(LocalServerTest, TellsTheEngineOnceOfEachSegmentThatThePlayerGaveUp) {
    Engine()->segments["stalled.ts"] = {.bytes = "abcdef", .stored = 3};
    Engine()->segments["large.ts"].bytes.assign(24 * kMiB, 'x');
    Engine()->playlist.clear();
    // `closed` is the total that the engine should have been told of so far, not the number added
    // by this player.
    const auto giveUp = [](Player player, size_t closed) {
        player.HangUp();
        return WaitUntil([&] { return ClosedRequests().size() == closed; });
    };

    // A playlist given up is not reported to the engine, so the log is the only sign, and the
    // first segment below still counts as number 1.
    Ask("/vodhls/7/m3u8?id=7").HangUp();
    ASSERT_TRUE(WaitUntil([] { return support::CountLogLines("m3u8_handler_close") == 1; }));
    ASSERT_TRUE(giveUp(Ask("/vodhls/7/unsized.ts"), 1));

    Player pipelining = Ask("/vodhls/7/unsized.ts");
    // More than the reader can hold, so input is still waiting when the player hangs up; the
    // server must notice the end all the same.
    pipelining.Send(std::string(2 * RequestReader::kMaxRequestSize, 'G'));
    ASSERT_TRUE(giveUp(std::move(pipelining), 2));

    Player stalled = Ask("/livehls/7/stalled.ts");
    stalled.ReadHead();
    EXPECT_EQ(stalled.Read(3), "abc");
    ASSERT_TRUE(giveUp(std::move(stalled), 3));

    Player flooded = Ask("/vodhls/7/large.ts");
    flooded.ReadHead();
    flooded.HangUp();  // the next send fails
    ASSERT_TRUE(WaitUntil([] { return ClosedRequests().size() == 4; }));

    Player cutOff = Ask("/vodhls/7/stalled.ts");
    cutOff.ReadHead();
    // Stopping the server gives up the replies in progress too. The player keeps the three bytes
    // already sent, and the engine hears of the segment.
    lpDeInit();
    EXPECT_EQ(cutOff.ReadToEnd(), "abc");
    EXPECT_THAT(ClosedRequests(),
                ElementsAre("7/unsized.ts", "7/unsized.ts", "7/stalled.ts", "7/large.ts", "7/stalled.ts"));
}

// Counterpart of the case in which a player stops sending and still gets its answer: there the
// reply was ready, here it waits for the engine, so the end of input means giving up.
TEST_F(LocalServerTest, APlayerThatHangsUpWhileItsReplyWaitsHasGivenUp) {
    Engine()->segments["stalled.ts"] = {.bytes = "abcdef", .stored = 3};
    // The stalled row expects this without its last three bytes: the full head, with a length of
    // 6, and then "abc".
    const std::string stalled = Reply("200 OK", kSegmentType, "0-5/6", "abcdef");
    const std::string pipelined(2 * RequestReader::kMaxRequestSize, 'G');
    const struct {
        std::string target;
        bool resets;         // else it only stops sending, and still reads
        std::string unread;  // what follows the request, that the server has not read
        std::string sent;    // before the server closes
    } cases[] = {
        {"/vodhls/7/unsized.ts", false, "", ""},                                      // its size not known yet
        {"/livehls/7/stalled.ts", false, "", stalled.substr(0, stalled.size() - 3)},  // in the middle of the segment
        {"/vodhls/7/unsized.ts", true, pipelined, ""},
    };
    size_t closed = 0;
    for (const auto& c : cases) {
        Player player = Ask(c.target);
        player.Send(c.unread);
        if (c.resets) {
            player.Reset();
        } else {
            player.StopSending();
            EXPECT_EQ(player.ReadToEnd(), c.sent) << c.target;
        }
        // Exactly one more each time; the next row starts only when the server has finished with
        // this one.
        ASSERT_TRUE(WaitUntil([&] { return ClosedRequests().size() == closed + 1; })) << c.target;
        ++closed;
    }
    EXPECT_THAT(ClosedRequests(), ElementsAre("7/unsized.ts", "7/stalled.ts", "7/unsized.ts"));
}

TEST_F(LocalServerTest, AChattyPlayerDoesNotHurryTheSizeRequests) {
    const auto start = std::chrono::steady_clock::now();
    Player player = Ask("/vodhls/7/unsized.ts");
    // Every poll wakes the server with a byte. If that led to a retry, the count would be reached
    // far too soon.
    ASSERT_TRUE(WaitUntil([&] {
        player.Send("G");
        return Engine()->sizeRequests >= 17;
    }));
    // 17 requests have 16 waits between them: 1, 2, 4, 8, 16 and 32 ms, then ten of 50 ms. The ten
    // alone are the bound here.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10 * 50ms);
}

TEST_F(LocalServerTest, OutlastsAWantOfDescriptors) {
    Player first = Ask("/vodhls/7/0.ts");
    ASSERT_EQ(first.ReadBody(), "0123456789");
    // Made before the famine, because Connect() inside it can get no new descriptor. The system
    // completes the connection without the server's accept, so it waits in the queue.
    Player second;
    {
        const DescriptorFamine famine;
        ASSERT_TRUE(second.Connect({support::kLoopback, lpGetPort()}));
        second.Send(Player::Get("/vodhls/7/0.ts"));
        // The connection that cannot be accepted must not keep the server from those it already
        // has.
        for (int i = 0; i < 3; ++i) {
            first.Send(Player::Get("/vodhls/7/0.ts"));
            ASSERT_EQ(first.ReadBody(), "0123456789");
        }
    }
    // The limit is back to normal, and the server must try to accept again without a new
    // connection to prompt it.
    EXPECT_EQ(second.ReadBody(), "0123456789");
}

TEST_F(LocalServerTest, ClosesConnectionsThatAskForNothingSoThatThePlayerGetsIn) {
    // Fewer than the server holds, with the test's others, so that only their silence can make room; at both ends
    // they would use up a limit of 256 descriptors.
    constexpr size_t kSilent = 100;
    static_assert(kSilent + 10 < LocalServer::kMaxConnections);
    constexpr auto kHalf = std::chrono::milliseconds(LocalServer::kIdleTimeout) / 2;
    Player waiting = Ask("/vodhls/7/unsized.ts");
    // The whole road once before the famine, in which the undefined-behaviour sanitizer cannot check types it meets
    // for the first time: it needs descriptors for that.
    Player early(lpGetPort());
    early.Send("GET /vodhls/7/0.ts HTTP/1.1\r\n");
    ASSERT_EQ(Ask("/vodhls/7/0.ts").ReadBody(), "0123456789");  // so the one before it has been accepted
    // Half a request does not count as one, so this connection is as silent as one that has sent
    // nothing.
    publiclib::Tick::Advance((kHalf * 2 + 1s).count());
    ASSERT_EQ(early.ReadToEnd(), "");

    Player between = Ask("/vodhls/7/0.ts");
    ASSERT_EQ(between.ReadBody(), "0123456789");
    Player late;
    std::vector<Player> silent;
    std::optional<Player> partial;
    StandardOutputTap output;  // opened before the famine, which its descriptors would otherwise ease
    {
        // The silent connections take every descriptor that is left, at both ends.
        const DescriptorFamine famine(2 * (kSilent + 1));
        silent.resize(kSilent);
        for (Player& connection : silent) {
            ASSERT_TRUE(connection.Connect({support::kLoopback, lpGetPort()}));
        }
        partial.emplace(lpGetPort());
        ASSERT_TRUE(WaitUntil(IsOutOfDescriptors));  // so the server has accepted each of them
        // and greeted the last, from which its silence counts
        const std::string greeting = publiclib::Format(" remote 127.0.0.1:%u\n", partial->LocalPort());
        ASSERT_TRUE(WaitUntil([&] { return output.Seen(greeting); }));
        // Connects through the system's queue. The server has no descriptor to accept it with
        // until it closes others.
        ASSERT_TRUE(late.Connect({support::kLoopback, lpGetPort()}));
        late.Send(Player::Get("/vodhls/7/0.ts"));

        publiclib::Tick::Advance(kHalf.count());
        partial->Send("GET /vodhls/7/0.ts HTTP/1.1\r\n");  // part of a request is no request
        // A complete request in the middle of the wait, so this connection's silence starts anew.
        between.Send(Player::Get("/vodhls/7/0.ts"));
        ASSERT_EQ(between.ReadBody(), "0123456789");

        // The silent ones and the partial one have now been quiet for the whole timeout and a
        // second, `between` for only half of it and a second. Closing the former frees the
        // descriptors that `late` needs.
        publiclib::Tick::Advance((kHalf + 1s).count());
        ASSERT_EQ(late.ReadBody(), "0123456789");
    }
    for (Player& connection : silent) {
        ASSERT_EQ(connection.ReadToEnd(), "");
    }
    EXPECT_EQ(partial->ReadToEnd(), "");

    between.Send(Player::Get("/vodhls/7/0.ts"));
    EXPECT_EQ(between.ReadBody(), "0123456789");
    // This request has waited for the engine all along; waiting for an answer is not silence, so
    // it must still get one.
    Engine()->segments["unsized.ts"].sizeAnswer.reset();
    EXPECT_EQ(waiting.ReadBody(), "late");
    EXPECT_THAT(ClosedRequests(), IsEmpty());
}

TEST_F(LocalServerTest, KeepsAPlayerThatPausesInTheMiddleOfASegment) {
    const std::string bytes = support::RandomBytes(kMiB);  // more than the player's socket takes, less than ours
    Engine()->segments["1.ts"].bytes = bytes;
    Player silent(lpGetPort());  // closed by the first look at the connections after the pause
    Player paused = Ask("/vodhls/7/1.ts");
    paused.ReadHead();
    std::string body = paused.Read(1000);
    ASSERT_TRUE(WaitUntil([&] { return Engine()->bytesRead == bytes.size(); }));
    ASSERT_EQ(Ask("/vodhls/7/0.ts").ReadBody(), "0123456789");  // so the last of it has gone into the socket

    // 1047576 bytes of the reply are still untaken. A player with a reply to read is not idle,
    // even if nothing moves for longer than the timeout.
    publiclib::Tick::Advance(std::chrono::milliseconds(LocalServer::kIdleTimeout + 1s).count());
    ASSERT_EQ(silent.ReadToEnd(), "");
    body += paused.Read(bytes.size() - body.size());
    EXPECT_TRUE(body == bytes);
    paused.Send(Player::Get("/vodhls/7/0.ts"));
    EXPECT_EQ(paused.ReadBody(), "0123456789");
}

TEST_F(LocalServerTest, ConnectionsThatAskAndNeverReadCostLittleAndLeaveThePlayerAlone) {
    // Memory is measured only without a sanitizer, under which so many would take minutes; a few times the server's
    // limit still make it choose.
    constexpr int kGreedy = kMemoryIsMeasurable ? 5000 : 4 * static_cast<int>(LocalServer::kMaxConnections);
    constexpr int kGreedyPerReply = 100;  // a player's segment every few seconds, at the pace of a local program
    constexpr size_t kLittle = 48 * kMiB;
    const std::string bytes = support::RandomBytes(2 * kMiB);
    Engine()->segments["2.ts"].bytes = bytes;
    const std::string request = Player::Get("/vodhls/7/2.ts");
    rlimit descriptors{};
    getrlimit(RLIMIT_NOFILE, &descriptors);
    // Both ends of each connection are in this process, hence twice the number. The limit is never
    // lowered, and it stays within the hard maximum.
    descriptors.rlim_cur = std::max<rlim_t>(descriptors.rlim_cur, std::min<rlim_t>(descriptors.rlim_max, 2 * kGreedy));
    setrlimit(RLIMIT_NOFILE, &descriptors);  // for this process only, which the case has to itself
    Player player(lpGetPort());
    const auto play = [&] {
        player.Send(request);
        return player.ReadBody() == bytes;
    };
    ASSERT_TRUE(play());  // the whole road once, before the memory is measured
    const size_t idle = ResidentBytes();

    std::vector<Player> greedy(kGreedy);
    size_t largest = 0;
    for (int i = 0; i < kGreedy; ++i) {
        ASSERT_TRUE(greedy[i].Connect({support::kLoopback, lpGetPort()})) << i;
        greedy[i].Send(request);
        // After every hundredth greedy connection the ordinary player must still get its whole
        // segment, and the memory is measured at that moment.
        if (i % kGreedyPerReply == kGreedyPerReply - 1) {
            ASSERT_TRUE(play()) << i;
            largest = std::max(largest, ResidentBytes());
        }
    }
    ASSERT_THAT(greedy.back().ReadHead(), StartsWith("HTTP/1.1 200 OK\r\n"));  // so every one has been taken in
    largest = std::max(largest, ResidentBytes());
    EXPECT_TRUE(play());

    greedy.clear();
    // Another full reply after the others have hung up, before the memory is measured again.
    EXPECT_TRUE(play());
    if (kMemoryIsMeasurable) {
        // Held whole, 5000 replies of 2 MiB would take about 10000 MiB; the growth allowed is 48
        // MiB, and 12 MiB once the connections are gone.
        EXPECT_LT(largest, idle + kLittle) << "idle " << idle;
        EXPECT_LT(ResidentBytes(), idle + kLittle / 4) << "idle " << idle;
    }
}

TEST_F(LocalServerTest, AtTheLimitAReplyLeftUntakenGoesFirstAndAReadingPlayerNever) {
    constexpr size_t kChunk = 256 * 1024;
    constexpr int kRounds = 2;
    constexpr int kNewcomers = 2 * kRounds;
    // More than the system's queues hold, so that the reader's reply waits in them to the end.
    const std::string bytes = support::RandomBytes(16 * kMiB);
    Engine()->segments["4.ts"].bytes = bytes;
    // The reader is the oldest, and the players that it is held with have every byte of their replies: by age alone,
    // it would go first.
    Player reader = Ask("/vodhls/7/4.ts");
    reader.ReadHead();
    std::string body = reader.Read(kChunk);
    std::vector<Player> idle;
    // With the reader and the untaken reply this makes exactly kMaxConnections, so from then on
    // each newcomer costs one connection its place.
    for (size_t i = 0; i < LocalServer::kMaxConnections - 2; ++i) {
        idle.push_back(Ask("/vodhls/7/0.ts"));
        ASSERT_EQ(idle.back().ReadBody(), "0123456789");
    }
    Player untaken = Ask("/vodhls/7/4.ts");  // the newest, and it never reads

    for (int i = 0; i < kNewcomers; ++i) {
        if (i % 2 == 0) {
            body += reader.Read(kChunk);  // as a player does that has room in its own buffer
        } else {
            // The last look saw the reader take bytes; this one sees nothing new, and must not count it against it.
            publiclib::Tick::Advance(eviction::kTakingTime.count() / 4);
        }
        idle.push_back(Ask("/vodhls/7/0.ts"));
        ASSERT_EQ(idle.back().ReadBody(), "0123456789") << i;
    }
    // Cut off before its end: it held bytes that its player did not take, which makes it the first
    // to go.
    EXPECT_LT(untaken.ReadToEnd().size(), bytes.size());
    body += reader.Read(bytes.size() - body.size());
    EXPECT_TRUE(body == bytes);
    // After the untaken reply, one player between two segments for each newcomer.
    size_t served = 0;
    for (Player& one : idle) {
        one.Send(Player::Get("/vodhls/7/0.ts"));
        served += one.ReadBody() == "0123456789" ? 1 : 0;
    }
    // Four newcomers displace four connections: the untaken reply and three idle players. The
    // reader is not among them.
    EXPECT_EQ(served, idle.size() - (kNewcomers - 1));
}

TEST_F(LocalServerTest, AtTheLimitAPlayerThatKeepsUpWithASegmentAsItArrivesStays) {
    const std::string bytes = support::RandomBytes(64 * 1024);
    Engine()->segments["1.ts"] = {.bytes = bytes, .stored = 1024};
    Player streaming = Ask("/vodhls/7/1.ts");
    streaming.ReadHead();
    std::string body = streaming.Read(1024);  // all that the engine has: the rest of the reply waits for it
    // So that of the replies that wait for the engine, it has waited longest.
    publiclib::Tick::Advance(1);
    std::vector<Player> waiting;
    // With the streaming player and the idle one below, the server is at its limit.
    for (size_t i = 0; i < LocalServer::kMaxConnections - 2; ++i) {
        waiting.push_back(Ask("/vodhls/7/unsized.ts"));  // which waits before its first byte
    }
    Player idle = Ask("/vodhls/7/0.ts");
    ASSERT_EQ(idle.ReadBody(), "0123456789");  // so every request before it has been read

    // Takes one place. A request waiting for its first byte goes before an idle player, and the
    // streaming player has taken all it was given, so it counts as active although its reply waits
    // too.
    ASSERT_EQ(Ask("/vodhls/7/0.ts").ReadBody(), "0123456789");
    Engine()->segments["1.ts"].stored = bytes.size();
    body += streaming.Read(bytes.size() - body.size());
    EXPECT_TRUE(body == bytes);
    // Just one request was given up, and it was not the streaming one.
    EXPECT_THAT(ClosedRequests(), ElementsAre("7/unsized.ts"));
}

TEST_F(LocalServerTest, AReplyThatEndsItsConnectionCountsUntilThePlayerHasIt) {
    // Small enough to go into the system's queue whole, so that only holding the connection keeps it counted.
    constexpr int kGreedy = 2 * static_cast<int>(LocalServer::kMaxConnections);
    const std::string bytes = support::RandomBytes(kMiB / 2);
    Engine()->segments["3.ts"].bytes = bytes;
    std::vector<Player> greedy(kGreedy);
    for (auto& one : greedy) {
        ASSERT_TRUE(one.Connect({support::kLoopback, lpGetPort()}));
        // HTTP/1.0 without keep-alive, so the server is to close after the reply. Those
        // connections must go on counting towards the limit while their bytes are undelivered.
        one.Send("GET /vodhls/7/3.ts HTTP/1.0\r\n\r\n");
    }
    ASSERT_THAT(greedy.back().ReadHead(), StartsWith("HTTP/1.1 200 OK\r\n"));  // so every one has been taken in
    // Twice the limit have asked. If finished replies were handed to the system and forgotten,
    // more ends than the limit would still hold bytes.
    EXPECT_LE(ServerEndsHoldingBytes(lpGetPort()), LocalServer::kMaxConnections);

    Player player(lpGetPort());
    player.Send(Player::Get("/vodhls/7/3.ts"));
    EXPECT_TRUE(player.ReadBody() == bytes);
    // One that is let go once it has all keeps every byte, and sees the end at once.
    Player closing(lpGetPort());
    closing.Send("GET /vodhls/7/3.ts HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(closing.ReadToEnd() == Reply("200 OK", kSegmentType, "0-524287/524288", bytes, "close"));
}

TEST_F(LocalServerTest, ServesThePlayerBesideAFullStandardOutput) {
    std::vector<std::string> bodies;
    std::string whileFull;
    std::string afterwards;
    {
        // The results are kept in variables and checked after this block, as a failure reported
        // inside it would block on the full pipe.
        FullStandardOutput output;
        for (int i = 0; i < 2; ++i) {
            bodies.push_back(Ask("/vodhls/7/0.ts").ReadBody());
        }
        // Makes room in the pipe, so the third request's log lines can be written while those of
        // the first two were not.
        whileFull = output.Drain();
        bodies.push_back(Ask("/vodhls/7/0.ts").ReadBody());
        afterwards = output.Drain();
    }
    EXPECT_THAT(bodies, testing::Each("0123456789"));
    // The lines that found no room are gone, and those that did are whole.
    EXPECT_EQ(Occurrences(whileFull + afterwards, "MG_EV_ACCEPT"), 1);
    EXPECT_THAT(afterwards,
                testing::ContainsRegex("MG_EV_ACCEPT nc:0x[0-9a-f]+ ev:1 sock:[0-9]+ remote 127\\.0\\.0\\.1:[0-9]+\n"));
    for (const std::string& text : {whileFull, afterwards}) {
        EXPECT_TRUE(text.empty() || text.ends_with('\n')) << text;
    }
}

TEST_F(LocalServerTest, KeepsItsDescriptorsToItselfAndToLoopback) {
    EXPECT_THAT(lpGetPort(), testing::AllOf(testing::Ge(10000), testing::Le(19999)));
    // Another address than the one the server listens on; a server bound to every address could be
    // reached here.
    EXPECT_FALSE(Player().Connect({support::kLoopback + 99, lpGetPort()}));

    Player player = Ask("/vodhls/7/0.ts");
    player.ReadReply();
    for (const int descriptor : OpenDescriptors()) {
        // Whatever was opened since the start must be close-on-exec, so that a program started by
        // the host does not inherit it.
        EXPECT_TRUE(m_descriptorsBefore.contains(descriptor) || fcntl(descriptor, F_GETFD) == FD_CLOEXEC);
    }

    // The player's own socket would otherwise still be open and spoil the comparison with the set
    // from before the start.
    player.HangUp();
    lpDeInit();
    EXPECT_EQ(OpenDescriptors(), m_descriptorsBefore);
}

TEST_F(LocalServerTest, RunsWhileItHasAUser) {
    const uint16_t port = lpGetPort();
    // The second user, after the fixture's. The first stop leaves one, so the port and the service
    // must remain; the next one really stops the server.
    ASSERT_EQ(lpInit(), 0);
    lpDeInit();
    EXPECT_EQ(lpGetPort(), port);
    Player player = Ask("/vodhls/7/0.ts");
    EXPECT_EQ(player.ReadBody(), "0123456789");

    lpDeInit();
    EXPECT_EQ(player.ReadToEnd(), "");
    EXPECT_EQ(support::CountLogLines(publiclib::Format("LocalServer DeInit success port:%d, init counter:0", port)), 1);

    // The count must stay at zero. Below it, the start that follows would not bring it to one, and
    // the single stop after that would not match it.
    lpDeInit();  // one too many
    ASSERT_EQ(lpInit(), 0);
    Player again = Ask("/vodhls/7/0.ts");
    EXPECT_EQ(again.ReadBody(), "0123456789");
    lpDeInit();
    EXPECT_EQ(again.ReadToEnd(), "");
}

TEST(RequestReader, TakesARequestInAnyPieces) {
    const std::string bytes = Player::Get("/a?b=c", "Range: bytes=1-\r\nContent-Length: 2\r\n") + "xy";
    for (const size_t pieceSize : {1, 7, 30}) {
        RequestReader reader;
        std::optional<Request> request;
        for (size_t sent = 0; sent < bytes.size(); sent += pieceSize) {
            // No request may be complete while bytes are missing, those of the body "xy" included;
            // it has to appear with the last piece.
            ASSERT_FALSE(request || reader.HasFailed());
            // copy() answers how much it wrote, which is less than pieceSize for the last piece,
            // so exactly the bytes present are committed.
            reader.Commit(bytes.copy(reader.Room().data(), pieceSize, sent));
            request = reader.Next();
        }
        ASSERT_TRUE(request);
        EXPECT_EQ(request->uri + " " + request->query + " " + request->range.value_or(""), "/a b=c bytes=1-");
    }
}

TEST(RetryDelay, DoublesUpToFiftyMilliseconds) {
    RetryDelay delay;
    // After 32 a doubling would give 64, so the limit of 50 takes over and stays until Reset().
    for (const int expected : {1, 2, 4, 8, 16, 32, 50, 50}) {
        EXPECT_EQ(delay.Next().count(), expected);
    }
    delay.Reset();
    EXPECT_EQ(delay.Next(), 1ms);
}

TEST(RequestRate, IsTheMeanOfTheLastFiveWindowsRoundedUp) {
    // Each window counts by its requests per second: 3 in 2 seconds make 1.5, rounded up to 2. The
    // second-last row has the windows 4, 0, 0, 10 and 0, so 14 / 5 = 2.8 becomes 3; in the last
    // one the 4 has dropped out, and 10 / 5 = 2. The first row spans no time and must give 0.
    const struct {
        int requests, seconds, mean;
    } windows[] = {{0, 0, 0}, {3, 2, 2}, {4, 1, 3}, {0, 1, 2}, {0, 1, 2}, {10, 1, 4}, {0, 1, 3}, {0, 1, 2}};
    RequestRate rate;
    int64_t now = 1000;
    for (const auto& window : windows) {
        for (int i = 0; i < window.requests; ++i) {
            rate.Count();
        }
        rate.Update(now += window.seconds);
        EXPECT_EQ(rate.Mean(), window.mean) << now;
    }
}

TEST(Eviction, TellsWhatAConnectionDoesFromItsPhaseAndWhatItsClientTakes) {
    using Phase = eviction::Phase;
    using Activity = eviction::Activity;
    constexpr uint64_t kNow = 100'000;
    constexpr uint64_t kTaking = eviction::kTakingTime.count();
    // Bytes taken exactly kTakingTime ago no longer count as recent; one millisecond less and they
    // do. With nothing unsent, takenAt makes no difference and the phase decides.
    const struct {
        Phase phase;
        size_t unsentBytes;
        std::optional<uint64_t> takenAt;
        Activity activity;
    } cases[] = {
        {Phase::Asking, 0, {}, Activity::Asking},
        {Phase::AwaitingEngine, 0, kNow, Activity::Waiting},
        {Phase::Answered, 0, kNow, Activity::Idle},
        {Phase::Answering, 0, {}, Activity::Taking},  // it holds all that it was given
        {Phase::Answering, 1, {}, Activity::Stalled},
        {Phase::Answering, 1, kNow - kTaking, Activity::Stalled},
        {Phase::Answering, 1, kNow - kTaking + 1, Activity::Taking},
        {Phase::AwaitingEngine, 1, {}, Activity::Stalled},  // what it was given waits for it
        {Phase::Answered, 1, {}, Activity::Stalled},        // its whole reply waits in the system's queue
        {Phase::Answered, 1, kNow, Activity::Taking},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& row = cases[i];
        const eviction::Standing standing{.phase = row.phase, .unsentBytes = row.unsentBytes, .takenAt = row.takenAt};
        EXPECT_EQ(standing.ActivityAt(kNow), row.activity) << "row " << i;
    }
}

TEST(Eviction, ChoosesTheLeastActiveAndOfThoseTheLongestUnmoved) {
    using Phase = eviction::Phase;
    constexpr uint64_t kNow = 100'000;
    // The order of choice is stalled, asking, waiting, idle, and a taking connection is not
    // chosen. The times of movement run against it, with idle oldest at 0 and stalled newest, so a
    // choice by age alone would fail. Age decides only within a kind: 10 goes before 20.
    const eviction::Standing stalled{.phase = Phase::Answered, .unsentBytes = 1, .movedAt = 20};
    const eviction::Standing stalledLonger{.phase = Phase::Answered, .unsentBytes = 1, .movedAt = 10};
    const eviction::Standing asking{.phase = Phase::Asking, .movedAt = 5};
    const eviction::Standing waiting{.phase = Phase::AwaitingEngine, .movedAt = 1};
    const eviction::Standing idle{.phase = Phase::Answered, .movedAt = 0};
    const eviction::Standing taking{.phase = Phase::Answered, .unsentBytes = 1, .takenAt = kNow, .movedAt = 0};
    const struct {
        std::vector<eviction::Standing> held;
        // An index into `held`; nothing when it is empty or everyone in it is taking, as then
        // nobody may be closed.
        std::optional<size_t> chosen;
    } cases[] = {
        {{idle, waiting, asking, stalled, stalledLonger, taking}, 4},
        {{idle, taking, waiting, asking}, 3},
        {{idle, taking, waiting}, 2},
        {{taking, idle}, 1},
        {{taking, taking}, std::nullopt},
        {{}, std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(eviction::Choose(cases[i].held, kNow), cases[i].chosen) << "case " << i;
    }
}

TEST(SendBuffer, KeepsAFewSparesForTheNextRepliesAndGivesTheRestBack) {
    // mincore() fails for an address that is not mapped, which tells returned memory from kept
    // memory without touching it. It also requires a page-aligned address, so a buffer has to
    // begin on a page.
    const auto isMapped = [](const char* bytes) {
        unsigned char resident = 0;
        return mincore(const_cast<char*>(bytes), 1, &resident) == 0;
    };
    // One more than is kept, so exactly one buffer has to go back to the system.
    std::vector<SendBuffer> served(SendBuffer::kSpares + 1);
    std::set<const char*> taken;
    for (SendBuffer& buffer : served) {
        taken.insert(buffer.Room().data());
    }
    for (SendBuffer& buffer : served) {
        buffer.Release();
        // A released buffer counts as empty even when its memory is kept as a spare.
        EXPECT_EQ(buffer.AllocatedBytes(), 0);
    }
    EXPECT_EQ(std::ranges::count_if(taken, isMapped), SendBuffer::kSpares);

    std::vector<SendBuffer> next(SendBuffer::kSpares);
    for (SendBuffer& buffer : next) {
        const char* const bytes = buffer.Room().data();
        // The address must be one used before and still mapped, so each new buffer took a spare
        // instead of fresh memory.
        EXPECT_TRUE(taken.contains(bytes) && isMapped(bytes));
    }
}

TEST(LocalProxy, NamesItsEngine) {
    EXPECT_TRUE(lpHasPlugin("sorvane"));
    EXPECT_FALSE(lpHasPlugin("other"));
    // A null name is answered like an unknown one.
    EXPECT_FALSE(lpHasPlugin(nullptr));
}

}  // namespace
}  // namespace localproxy
