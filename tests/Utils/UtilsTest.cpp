/*
 * Pins down the exact behaviour of the small helpers: logging, text and JSON handling, memory
 * figures, directories, state files, HTTP parsing and MD5. Most cases are tables of input and
 * expected output, chosen at the edges where a simpler implementation would differ. The file tests
 * work in temporary directories and the address test in a network namespace. Log output is
 * captured and compared as text.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>

#include "Utils/FunctionChecker.h"
#include "Utils/HttpHelper.h"
#include "Utils/Json.h"
#include "Utils/Logger.h"
#include "Utils/MD5.h"
#include "Utils/StateFile.h"
#include "Utils/Utils.h"
#include "tests/support/Network.h"
#include "tests/support/StalledFile.h"

namespace vexp2p {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using std::nullopt;
using testing::ElementsAre;
using testing::Pair;

TEST(Logger, TagsCutsAndMasks) {
    // Logging before a function is set must do no harm, and the line is not kept for later: it is
    // absent from the text compared below.
    LOG_INFO("nobody listens");
    Logger::SetLogFunc(support::CaptureLog);
    // A null function is ignored and the earlier one stays, otherwise the lines below would not be
    // captured.
    Logger::SetLogFunc(nullptr);
    Logger::Log(LogLevel::Info, "Update", "url: %s", "/a?hlskey=secret&b");
    Logger::Log(LogLevel::Warn, "f", "w");
    Logger::Log(LogLevel{10}, "f", "u");
    // A line is cut at 1500 characters: 10 for the two tags, 1489 of the 2000 x and the line
    // break, which is kept.
    Logger::Log(LogLevel::Error, "f", "%s", std::string(2000, 'x').c_str());
    EXPECT_EQ(support::CapturedLog(), "[INFO][Update]url: /a?hlskey=******&b\n[WARN][f]w\n[Unknown][f]u\n[ERROR][f]" +
                                          std::string(1489, 'x') + "\n");
}

TEST(Logger, TracesNestedCalls) {
    Logger::SetLogFunc(support::CaptureLog);
    {
        // The number in the log is the depth of nesting. Locals are destroyed in reverse order, so
        // Inner exits first, at depth 1, and Outer returns to 0.
        const FunctionChecker outer("Outer");
        const FunctionChecker inner("Inner");
    }
    EXPECT_THAT(support::CapturedLog(),
                testing::MatchesRegex(".INFO..FunctionChecker.FunctionChecker.0., Outer call\n"
                                      ".INFO..FunctionChecker.FunctionChecker.1., Inner call\n"
                                      ".INFO..~FunctionChecker.FunctionChecker.1., Inner exit, elapse [0-9]+ ms\n"
                                      ".INFO..~FunctionChecker.FunctionChecker.0., Outer exit, elapse [0-9]+ ms\n"));
}

TEST(Utils, Texts) {
    // Spaces go from both ends, tabs and line breaks only from the back. A space in front of a
    // line break survives, and so does a leading tab.
    for (auto [text, trimmed] : std::initializer_list<std::pair<std::string, const char*>>{
             {" x\t ", "x"}, {"x \r\n", "x "}, {"\t x", "\t x"}, {"   ", ""}, {"", ""}}) {
        Utils::TrimString(text);
        EXPECT_EQ(text, trimmed);
    }
    // The version for char arrays works differently: it removes spaces, tabs and \n everywhere,
    // also in the middle, but keeps \r.
    char spaced[] = " a\tb\r\nc ";
    Utils::TrimString(spaced);
    EXPECT_STREQ(spaced, "ab\rc");

    EXPECT_EQ(Utils::URLEncode("a b/c_d+\xFF=!~*'()&?.-"), "a+b%2Fc%5Fd%2B%FF=!~*'()&?.-");
    // A % without two hex digits after it is kept as it is, also at the end of the text.
    EXPECT_EQ(Utils::URLDecode("a+b%2Fc%zz%4"), "a b/c%zz%4");
    // Reading stops at the first character that is no hex digit, the prefix is optional, and of
    // more than eight digits the last eight count.
    for (const auto& [text, value] : std::initializer_list<std::pair<const char*, uint32_t>>{
             {"0x1aG", 26}, {"0x", 0}, {"ff", 255}, {"0X123456789", 0x23456789}}) {
        EXPECT_EQ(Utils::HexStringToUInt32(text), value) << text;
    }
    EXPECT_STREQ(Utils::stristr("Content-LENGTH: 5", "length:"), "LENGTH: 5");
    EXPECT_STREQ(Utils::stristr("", ""), "");
    EXPECT_EQ(Utils::stristr("abc", "abcd"), nullptr);
    EXPECT_THAT(Utils::SpliteString(",a;;b,", ",;"), ElementsAre("a", "b"));
    // The first value of a repeated name wins. An entry needs exactly two parts around =, with
    // empty ones not counted: c has three and e has one, so both are dropped, while d==4 passes.
    EXPECT_THAT(Utils::SpliteParam("a=1&b=2&a=3&c=1=2&d==4&e"),
                ElementsAre(Pair("a", "1"), Pair("b", "2"), Pair("d", "4")));
}

TEST(Utils, JsonMembersNeedTheRightType) {
    const std::string awkward = "a\"b\\c\n\x01\xC3\xA9";
    // The escaped text goes through the parser and must come back unchanged, with quote,
    // backslash, control character and a two-byte letter.
    const auto tree = Utils::ParseJson(R"({"N": 70000, "b": true, "s": ")" + Utils::EscapeJson(awkward) + "\"}");
    // Names are found regardless of case: the member is called N.
    EXPECT_EQ(Utils::GetJsonInt32(tree.get(), "n", -1), 70000);
    // 70000 does not fit 16 bits, and 70000 - 65536 = 4464 is left.
    EXPECT_EQ(Utils::GetJsonInt16(tree.get(), "n", -1), 4464);
    // A boolean is not read as a number, nor a number as a boolean; both give the default, as does
    // a null tree.
    EXPECT_EQ(Utils::GetJsonInt32(tree.get(), "b", -1), -1);
    EXPECT_TRUE(Utils::GetJsonBool(tree.get(), "b", false));
    EXPECT_FALSE(Utils::GetJsonBool(tree.get(), "n", false));
    EXPECT_EQ(Utils::GetJsonString(tree.get(), "s", ""), awkward);
    EXPECT_EQ(Utils::GetJsonString(nullptr, "s", "none"), "none");
}

// Each malformed part, as short as the next byte shows it to be, becomes one U+FFFD; the byte after it is kept.
TEST(Utils, JsonTextIsAlwaysUtf8) {
    // E0 9F, ED A0 and F4 90 are wrong at the second byte already (overlong, surrogate, above
    // U+10FFFF), so the first byte is replaced alone and each byte after it again. F0 9F 98 is a
    // valid beginning that merely ends too soon and becomes one mark. After C3 the quote is kept,
    // and still escaped.
    for (const auto& [text, escaped] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F"},
             {"\xFF\xFE", "\uFFFD\uFFFD"},
             {"\xC3\"", "\uFFFD\\\""},
             {"\xE2\x82z", "\uFFFDz"},
             {"\xF0\x9F\x98", "\uFFFD"},
             {"\x80\xBF", "\uFFFD\uFFFD"},
             {"\xC0\xAF\xC1\xBF", "\uFFFD\uFFFD\uFFFD\uFFFD"},
             {"\xE0\x9F\xBF", "\uFFFD\uFFFD\uFFFD"},
             {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
             {"\xF4\x90\x80\x80\xF5", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
         }) {
        EXPECT_EQ(Utils::EscapeJson(text), escaped) << text;
    }
}

TEST(Utils, ReadsMemoryFiguresByName) {
    const support::TempDir dir;
    const std::string path = dir / "meminfo";
    support::WriteFile(path,
                       "MemTotal:  8000000 kB\nMemFree: 100 kB\nMemAvailable: 7999999 kB\nBuffers: 20 kB\n"
                       "SwapCached: 4000 kB\nCached: 3 kB\n");
    const auto info = Utils::GetSystemMemInfo(path.c_str());
    ASSERT_TRUE(info);
    // 8000000 kB are more bytes than 32 bits can hold.
    EXPECT_EQ(info->total, 8'192'000'000U);
    // Available is free + buffers + cached, 100 + 20 + 3 kB, and not MemAvailable. SwapCached
    // stands before Cached to catch a search that finds the name inside a longer one.
    EXPECT_EQ(info->available, 123U * 1024);

    support::WriteFile(path, "MemTotal: 1 kB\nMemFree: 1 kB\n");
    // Buffers and Cached are missing, so there is no result rather than a sum that is too small.
    EXPECT_FALSE(Utils::GetSystemMemInfo(path.c_str()));
    EXPECT_GT(Utils::GetSystemMemFreeSize(), 0U);
    EXPECT_LE(Utils::GetSystemMemFreeSize(), Utils::GetSystemMemTotalSize());
}

TEST(Utils, CreatesDirectoriesAlsoBelowALink) {
    const support::TempDir dir;
    EXPECT_TRUE(Utils::CreateDirectory(dir / "a/b/"));
    std::filesystem::create_directory_symlink(dir / "a", dir / "link");
    // A link to a directory does not count as a directory itself, yet directories can be created
    // through it. They appear in the link's target.
    EXPECT_FALSE(Utils::DirectoryExists(dir / "link"));
    EXPECT_TRUE(Utils::CreateDirectory(dir / "link/c/d"));
    EXPECT_TRUE(Utils::DirectoryExists(dir / "a/c/d"));
    support::WriteFile(dir / "file", "");
    EXPECT_FALSE(Utils::CreateDirectory(dir / "file/e"));
    EXPECT_EQ(Utils::GetDirectory("/a/b"), "/a");
}

TEST(Utils, TheLocalAddressIsThatOfAWlanInterface) {
    REQUIRE_NAMESPACES();
    const support::Namespace device;
    const support::Namespace::Scope inside(device);
    // Both ends of the pair exist from the start, but only eth0 has an address, so the 0 below
    // shows that eth0 is passed over.
    device.Shell("ip link add eth0 type veth peer name wlan0; ip address add 192.168.1.2/24 dev eth0");
    EXPECT_EQ(Utils::GetLocalIP(), 0U);
    device.Shell("ip address add 192.168.2.3/24 dev wlan0");
    EXPECT_EQ(Utils::GetLocalIP(), 0xC0A80203);
}

TEST(StateFile, IsReplacedWholeAndReadWithinBounds) {
    const support::TempDir dir;
    StateFile::Writer writer;
    writer.Put<uint8_t>(7);
    writer.PutText("key");
    // The old content is longer than the new, so overwriting it in place would leave its tail
    // behind.
    support::WriteFile(dir / "state", "an older and longer file");
    ASSERT_TRUE(StateFile::Save(dir / "state", writer.Bytes(), StateFile::Access::OwnerOnly));
    // A text is stored as its length in four bytes, low byte first, and then its characters.
    EXPECT_EQ(StateFile::Load(dir / "state"), support::FromHex("07 03 00 00 00") + "key");
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(dir / "state").permissions(), perms::owner_read | perms::owner_write);

    std::filesystem::create_directory(dir / "blocked");
    EXPECT_FALSE(StateFile::Save(dir / "blocked", "x"));
    // A directory cannot be replaced by a file, so the save fails. The two entries are state and
    // blocked themselves; a third would be the leftover.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2) << "a temporary file is left";
    // This device never ends, so reading until the end would not return.
    EXPECT_FALSE(StateFile::Load("/dev/zero"));

    std::string text;
    // The stored length is 0xFFFFFFFF with only five characters behind it. It is compared with
    // what is left before anything is read.
    EXPECT_FALSE(StateFile::Reader("\xFF\xFF\xFF\xFFshort").GetText(text));
}

// Only a regular file is read, and nothing waits: not a FIFO that nobody writes, nor a file that another process holds.
TEST(StateFile, ReadsOnlyRegularFilesAndNeverWaits) {
    const support::TempDir dir;
    support::WriteFile(dir / "plain", "bytes");
    std::filesystem::create_symlink(dir / "plain", dir / "link");
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    support::WriteFile(dir / "held", "held bytes");
    const support::StalledFile held(dir / "held", 600s);

    const struct {
        std::string path;
        std::optional<std::string> bytes;
        int error;
    } cases[] = {
        {dir / "plain", "bytes", 0},
        {dir / "link", "bytes", 0},
        {dir / "missing", nullopt, ENOENT},
        {dir / "folder", nullopt, StateFile::kNotRegular},
        {dir / "fifo", nullopt, StateFile::kNotRegular},
        {"/dev/null", nullopt, StateFile::kNotRegular},
        {dir / "held", nullopt, EWOULDBLOCK},
        {"", nullopt, ENOENT},
    };
    for (const auto& one : cases) {
        // Cleared so that an error from an earlier row cannot pass for this one's. It is compared
        // only after a failure, as a successful load promises nothing about errno.
        errno = 0;
        EXPECT_EQ(StateFile::Load(one.path), one.bytes) << one.path;
        if (!one.bytes) {
            EXPECT_EQ(errno, one.error) << one.path;
        }
    }
    // Saving puts a regular file in the place of the FIFO. Opening the FIFO for writing would wait
    // for a reader.
    EXPECT_TRUE(StateFile::Save(dir / "fifo", "now a file"));
    EXPECT_EQ(StateFile::Load(dir / "fifo"), "now a file");
}

TEST(HttpHelper, SplitsUrls) {
    const auto url = HttpHelper::ParseUrl("HTTP://Example:8080/a/b?c=1");
    ASSERT_TRUE(url);
    EXPECT_EQ(std::tie(url->host, url->port, url->path), std::make_tuple("Example", 8080, "/a/b?c=1"));
    // Without a port in the URL it is 80.
    EXPECT_EQ(HttpHelper::ParseUrl("http://h/")->port, 80);
    // The path must begin with a slash, the scheme must be http, and control characters are
    // refused anywhere. The s suffix keeps the final \0 in the string; as a plain literal that
    // case would end before it and be a valid URL.
    for (const std::string& bad :
         {""s, "http://host"s, "https://host/"s, "http://h/a\r\nX: y"s, "http://h\n/"s, "http://h/\0"s}) {
        EXPECT_FALSE(HttpHelper::ParseUrl(bad)) << bad;
    }
}

TEST(HttpHelper, ReadsHeadersAtTheStartOfALine) {
    // Headers whose names merely end like the wanted ones come first, so a plain search would
    // return 9 as the length and /no as the location.
    const std::string head =
        "HTTP/1.1 206 Partial Content\r\nX-Original-Content-Length: 9\r\nContent-Location: /no\r\n"
        "Proxy-Connection: keep-alive\r\nX-Content-Range: bytes 0-1/2\r\nX-Error: 17\r\ncontent-length: 1024\r\n"
        "Content-Range: bytes 0-1023/2048\r\nConnection: close\r\nAccept-Ranges: Bytes\r\n\r\n";
    // The head ends at the first blank line, although the body has one too. One byte less and it
    // is incomplete, which gives no result.
    EXPECT_EQ(HttpHelper::GetHttpHeader(head + "body\r\n\r\n"), head);
    EXPECT_EQ(HttpHelper::GetHttpHeader(head.substr(0, head.size() - 1)), nullopt);
    EXPECT_EQ(HttpHelper::GetHttpReturnCode(head), 206);
    EXPECT_EQ(HttpHelper::GetContentLength(head), 1024);
    EXPECT_EQ(HttpHelper::GetFileSize(head), 2048);
    EXPECT_EQ(HttpHelper::GetLocation(head), nullopt);
    EXPECT_EQ(HttpHelper::GetIsConnectionClose(head), true);
    // This general lookup does match inside a name: Error: finds the value of X-Error.
    EXPECT_EQ(HttpHelper::GetHttpPropertyValue(head, "Error:"), "17");
    EXPECT_TRUE(HttpHelper::IsAcceptRanges(head));

    // Here the values are present but of no use: a length of 0 counts as none and a total of * as
    // size 0. In this 1.0 redirect neither keep-alive nor Accept-Ranges is honoured.
    const char* other =
        "HTTP/1.0 302 Found\r\nLocation: /yes\r\nContent-Length: 0\r\nContent-Range: bytes 0-1/*\r\n"
        "Connection: keep-alive\r\nAccept-Ranges: bytes\r\n\r\n";
    EXPECT_EQ(HttpHelper::GetLocation(other), "/yes");
    EXPECT_EQ(HttpHelper::GetContentLength(other), nullopt);
    EXPECT_EQ(HttpHelper::GetFileSize(other), 0);
    EXPECT_EQ(HttpHelper::GetKeepAlive(other), false);
    EXPECT_FALSE(HttpHelper::IsAcceptRanges(other));
}

std::string Bytes(const MD5::Digest& digest) {
    return {digest.begin(), digest.end()};
}

TEST(MD5, GivesTheVectorsOfRfc1321) {
    // The last two texts have 62 and 80 characters, so with padding they need a second block of 64
    // bytes.
    const std::pair<const char*, const char*> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : vectors) {
        EXPECT_EQ(Bytes(MD5::_MD5Hash(text)), support::FromHex(digest)) << text;
    }
}

TEST(MD5, AgreesWithMd5sumAtThePaddingBoundariesHoweverItIsFed) {
    const support::TempDir dir;
    // Padding takes at least one byte and the length eight more, so 55 bytes just fill one block
    // of 64 and 56 need a second.
    for (const size_t size : {55, 56, 63, 64, 1000}) {
        const std::string data = support::RandomBytes(size);
        support::WriteFile(dir / "data", data);
        MD5::MD5_CTX context;
        MD5::MD5Init(context);
        // The first 7 bytes leave a block partly filled, which the second call has to complete
        // before it goes on.
        MD5::MD5Update(context, data.substr(0, 7));
        MD5::MD5Update(context, data.substr(7));
        MD5::MD5Final(context);
        // md5sum prints 32 hex digits and then the file name, which is cut off.
        EXPECT_EQ(Bytes(context.digest), support::FromHex(support::Run({"md5sum", dir / "data"}).substr(0, 32)));
    }
}

}  // namespace
}  // namespace vexp2p
