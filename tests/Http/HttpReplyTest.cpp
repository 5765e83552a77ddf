#include "Http/HttpReply.h"

#include <gmock/gmock.h>

#include <vector>

#include "tests/support/Support.h"

namespace vexp2p {
namespace {

using State = BodyReader::State;
using Span = std::pair<int64_t, size_t>;  // offset, length
using testing::ElementsAre;

const std::string kFile = support::RandomBytes(8000);

// Checks every byte against its place in kFile.
struct Recorder final : BodyReader::Sink {
    bool accept = true;
    std::vector<int64_t> sizes;
    std::vector<Span> spans;

    bool OnFileSize(int64_t size) override {
        EXPECT_TRUE(spans.empty());
        sizes.push_back(size);
        return accept;
    }

    void OnData(int64_t offset, std::string_view data) override {
        EXPECT_EQ(offset % 1024, 0);
        EXPECT_TRUE(data == kFile.substr(offset, data.size())) << "wrong bytes at " << offset;
        spans.emplace_back(offset, data.size());
    }

    Span Joined() const {
        Span all(spans.empty() ? 0 : spans.front().first, 0);
        for (const auto& [offset, length] : spans) {
            EXPECT_EQ(offset, all.first + static_cast<int64_t>(all.second));
            all.second += length;
        }
        return all;
    }
};

// Feeds `stream` in reads of `step` bytes, and leaves in it what the reader did not take.
State FeedAll(BodyReader& reader, std::string_view& stream, size_t step, Recorder& sink) {
    State state;
    do {
        std::string_view read = stream.substr(0, step);
        const size_t size = read.size();
        state = reader.Feed(read, sink);
        stream.remove_prefix(size - read.size());
    } while (state == State::Reading && !stream.empty());
    return state;
}

TEST(HeadReader, FindsTheEndWhereverTheReadsAreCut) {
    const std::string head = "HTTP/1.1 200 OK\r\nA: b\r\n\r\n";
    const std::string stream = head + "body\r\n\r\n";
    for (size_t cut = 0; cut < head.size(); ++cut) {
        HeadReader reader;
        std::string_view first = std::string_view(stream).substr(0, cut);
        std::string_view second = std::string_view(stream).substr(cut);
        ASSERT_EQ(reader.Feed(first), HeadReader::State::Incomplete);
        ASSERT_EQ(reader.Feed(second), HeadReader::State::Complete);
        EXPECT_EQ(reader.Text(), head);
        EXPECT_EQ(second, "body\r\n\r\n");
    }
}

TEST(BodyLayout, PlacesTheBodyOrRefusesToGuess) {
    const struct {
        int status;
        std::string headers;
        bool askedForAll;
        std::optional<BodyLayout> expected;
    } cases[] = {
        {200, "Content-Length: 50", false, BodyLayout{0, 50, 50}},
        {200, "Server: x", true, BodyLayout{}},
        {206, "content-range: Bytes 10-19/50\r\nContent-Length:\t10", false, BodyLayout{10, 10, 50}},
        {206, "Content-Range: bytes 10-19/50", false, BodyLayout{10, 10, 50}},
        {200, "Content-Range: bytes 10-19/50\r\nContent-Length: 10", false, BodyLayout{10, 10, 50}},
        {206, "Content-Length: 50", true, BodyLayout{0, 50, 50}},
        {200, "Content-Length: 7\r\nTransfer-Encoding: Chunked", true, BodyLayout{.chunked = true}},
        {206, "Content-Range: bytes 10-19/50\r\nTransfer-Encoding: chunked", false, BodyLayout{10, 10, 50, true}},

        {206, "Content-Length: 10", false, {}},
        {206, "Content-Range: bytes 10-19/*\r\nContent-Length: 10", false, {}},
        {206, "Content-Range: bytes */50", false, {}},
        {206, "Content-Range: bytes 19-10/50", false, {}},
        {206, "Content-Range: bytes 10-50/50", false, {}},
        {206, "Content-Range: bytes 0-9223372036854775807/99999999999999999999", false, {}},
        {206, "Content-Range: items 10-19/50", false, {}},
        {206, "Content-Range: bytes 10-19/50\r\nContent-Length: 50", false, {}},
        {200, "Content-Length: 0", true, {}},
        {200, "Content-Length: -5", true, {}},
        {200, "Content-Length: 5x", true, {}},
        {200, "Transfer-Encoding: gzip, chunked", true, {}},
    };
    for (const auto& c : cases) {
        const std::string head = "HTTP/1.1 " + std::to_string(c.status) + " X\r\n" + c.headers + "\r\n\r\n";
        EXPECT_EQ(BodyLayout::Parse(head, c.askedForAll), c.expected) << head;
    }
}

TEST(BodyReader, HandsOnTheSameBytesHoweverTheyArrive) {
    const auto part = [](size_t from, size_t length) { return kFile.substr(from, length); };
    const BodyLayout chunked{.chunked = true};
    const BodyLayout chunkedRange{1024, 2048, 8000, true};
    const struct {
        const char* name;
        BodyLayout layout;
        std::string stream;
        State state;
        Span handed;
        std::vector<int64_t> sizes;
        std::string leftOver = "";
    } cases[] = {
        {"whole", {0, 8000, 8000}, kFile, State::Complete, {0, 8000}, {8000}},
        {"excess", {1024, 1500, 8000}, part(1024, 1500) + "junk", State::Complete, {1024, 1500}, {8000}, "junk"},
        {"off a boundary", {1000, 3000, 8000}, part(1000, 3000), State::Complete, {1024, 2976}, {8000}},
        {"inside one piece", {100, 200, 8000}, part(100, 200), State::Complete, {0, 0}, {8000}},
        {"cut inside a piece", {0, 8000, 8000}, part(0, 2500), State::Reading, {0, 2048}, {8000}},
        {"no length", {}, part(0, 2500), State::Reading, {0, 2048}, {}},
        {"no length, no end", {}, kFile + "x", State::TooLarge, {0, 7168}, {}, "x"},
        {"too large", {0, 10, 8001}, "", State::TooLarge, {0, 0}, {}},
        {"chunks",
         chunked,
         "5dc;x=y\r\n" + part(0, 1500) + "\r\n00A\r\n" + part(1500, 10) + "\r\n0\r\nT: v\r\n\r\nnext",
         State::Complete,
         {0, 1510},
         {1510},
         "next"},
        {"chunks cut", chunked, "800\r\n" + part(0, 2048) + "\r\n", State::Reading, {0, 0}, {}},
        {"chunks without end", chunked, "ffff\r\n" + kFile + "x", State::TooLarge, {0, 0}, {}},
        {"no chunk at all", chunked, "0\r\n\r\n", State::Malformed, {0, 0}, {}},
        {"chunk size is no number", chunked, "-1\r\n", State::Malformed, {0, 0}, {}},
        {"chunk size overflows", chunked, "100000001\r\n", State::Malformed, {0, 0}, {}},
        {"chunk size line without end", chunked, std::string(4097, '0'), State::Malformed, {0, 0}, {}},
        {"chunk longer than it says", chunked, "1\r\nab\r\n", State::Malformed, {0, 0}, {}},
        {"chunked range",
         chunkedRange,
         "1\r\n" + part(1024, 1) + "\r\n7ff\r\n" + part(1025, 2047) + "\r\n0\r\n\r\n",
         State::Complete,
         {1024, 2048},
         {8000}},
        {"chunked range short",
         chunkedRange,
         "401\r\n" + part(1024, 1025) + "\r\n0\r\n\r\n",
         State::Malformed,
         {1024, 1024},
         {8000}},
        {"chunked range long",
         chunkedRange,
         "800\r\n" + part(1024, 2048) + "\r\n1\r\nx",
         State::Malformed,
         {1024, 2048},
         {8000}},
    };
    for (const auto& c : cases) {
        for (const size_t step : {1, 7, 1023, 1024, 1500, 100000}) {
            SCOPED_TRACE(c.name + (" in reads of " + std::to_string(step)));
            BodyReader reader(c.layout, 8000);
            Recorder sink;
            std::string_view stream = c.stream;
            EXPECT_EQ(FeedAll(reader, stream, step, sink), c.state);
            EXPECT_EQ(sink.Joined(), c.handed);
            EXPECT_EQ(sink.sizes, c.sizes);
            EXPECT_EQ(stream, c.leftOver);
        }
    }
}

TEST(BodyReader, HandsOnPiecesAsSoonAsTheyAreWhole) {
    BodyReader reader({2048, 3000, 8000}, kMaxFileSize);
    Recorder sink;
    std::string_view first = std::string_view(kFile).substr(2048, 1500);
    std::string_view second = std::string_view(kFile).substr(3548, 1500);

    reader.Feed(first, sink);
    EXPECT_THAT(sink.spans, ElementsAre(Span(2048, 1024)));
    reader.Flush(sink);  // of a body with a length, a cut piece is never handed on
    EXPECT_EQ(reader.Feed(second, sink), State::Complete);
    EXPECT_EQ(sink.Joined(), Span(2048, 3000));
}

TEST(BodyReader, HandsOnNothingOfARefusedSize) {
    for (const bool chunked : {false, true}) {
        BodyReader reader(chunked ? BodyLayout{.chunked = true} : BodyLayout{0, 8000, 8000}, kMaxFileSize);
        Recorder sink;
        sink.accept = false;
        const std::string bytes = chunked ? "1f40\r\n" + kFile + "\r\n0\r\n\r\n" : kFile;
        std::string_view stream = bytes;
        EXPECT_EQ(reader.Feed(stream, sink), State::Refused);
        EXPECT_TRUE(sink.spans.empty());
    }
}

TEST(BodyReader, KnowsWhetherAReplyBroughtTheRequestForward) {
    const struct {
        int64_t from, to, offset, length;
        bool answers;
    } cases[] = {
        {-1, -1, 0, 8000, true},       {-1, -1, 0, 4096, false},     {-1, -1, 1024, 6976, false},
        {2048, 4095, 0, 8000, true},   {2048, -1, 2048, 1024, true}, {2048, -1, 2048, 1023, false},
        {2048, 2147, 2048, 100, true}, {7168, -1, 7168, 832, true},  {2048, -1, 0, 2048, false},
        {2048, -1, 3072, 4928, false}, {8192, -1, 0, 8000, false},
    };
    for (const auto& c : cases) {
        BodyReader reader({c.offset, c.length, 8000}, kMaxFileSize);
        Recorder sink;
        std::string_view stream = std::string_view(kFile).substr(c.offset, c.length);
        ASSERT_EQ(reader.Feed(stream, sink), State::Complete);
        EXPECT_EQ(reader.Answers(c.from, c.to), c.answers) << c.from << " by " << c.offset << "+" << c.length;
    }
}

}  // namespace
}  // namespace vexp2p
