/*
 * Makes a fixed set of films, loop clips and live streams in memory and answers HTTP requests for
 * them, either correctly or with a fault. The constructor fills m_titles once and nothing changes
 * it afterwards, so the pointers and views handed out hold as long as the Catalog lives, and
 * readers need no lock. Both ways of serving take their body from Content, which finds the title
 * by the directory in the path and then asks it for a segment or a playlist.
 */
#include "tests/e2e/stress/Catalog.h"

#include <filesystem>

#include "publiclib/Text.h"
#include "publiclib/Tick.h"
#include "testbed/LiveTagger.h"
#include "tests/support/Support.h"

namespace stress {
namespace {

using publiclib::Format;
using testbed::HttpExchange;
using Kind = Title::Kind;

constexpr int kSegmentSeconds = 2;
constexpr int kLiveWindow = 12;

}  // namespace

std::string_view Title::Segment(int sequence) const {
    // A number below firstSequence wraps round to a huge index, so a film answers it with an empty
    // view: 698 is no segment of a title that begins at 700.
    const auto index = static_cast<size_t>(sequence - firstSequence);
    if (kind == Kind::Live) {
        return segments[index % segments.size()];
    }
    return index < segments.size() ? segments[index] : std::string_view();
}

std::string Title::Playlist() const {
    const bool isLive = kind == Kind::Live;
    // At 61,000 ms of uptime, 61 / 2 gives 30, and the live playlist runs from 30 to 41.
    const int first =
        isLive ? static_cast<int>(publiclib::Tick::GetUpTimeMS() / 1000 / kSegmentSeconds) : firstSequence;
    const int count = isLive ? kLiveWindow : static_cast<int>(segments.size());
    std::string text = Format("#EXTM3U\n#EXT-X-TARGETDURATION:%d\n#EXT-X-MEDIA-SEQUENCE:%d\n", kSegmentSeconds, first);
    for (int sequence = first; sequence < first + count; ++sequence) {
        // The tag matches the segment only because live titles begin at 0: Segment subtracts
        // firstSequence and this does not. Films have no tags, and the branch not taken spares
        // them a modulo by zero.
        text += isLive ? tags[sequence % tags.size()] : "";
        text += Format("#EXTINF:%d,\n%d.ts\n", kSegmentSeconds, sequence);
    }
    return isLive ? text : text + "#EXT-X-ENDLIST\n";
}

std::string Title::Urls(const testbed::ScriptedHttpServer& cdn) const {
    const std::string path = name + "/" + name + ".m3u8" + (name == "shared-live" ? "?TREVALIS=1" : "");
    return cdn.Url("/a/" + path) + ";" + cdn.Url("/b/" + path);
}

Catalog::Catalog() {
    const std::pair<Title, int> rows[] = {
        {{"long-film", Kind::Film}, 30},    {{"numbered-film", Kind::Film, 700}, 20}, {{"short-film", Kind::Film}, 6},
        {{"loop-clip", Kind::LoopClip}, 8}, {{"loop-spot", Kind::LoopClip, 5}, 2},    {{"shared-live", Kind::Live}, 17},
        {{"plain-live", Kind::Live}, 7},
    };
    // Runs on across titles, so a change to one row's count alters the segments of every later
    // row. Sizes stay distinct because 37 * serial does not repeat modulo 307 for serials below
    // 307, and the odd bytes, 178 at most, never add up to another KiB. Serial 2 gives 75 KiB and
    // 4 bytes.
    unsigned serial = 0;
    for (auto [title, count] : rows) {
        for (int i = 0; i < count; ++i, ++serial) {
            // Up to 300 KiB; every third ends exactly with a piece.
            const size_t size = (1 + serial * 37 % 307) * 1024 + (serial % 3) * serial;
            title.segments.push_back(support::RandomBytes(size, serial));
            if (title.kind == Kind::Live) {
                title.tags.push_back(testbed::SegmentTags(title.segments.back()));
            }
        }
        m_titles.push_back(std::move(title));
    }
}

std::vector<const Title*> Catalog::OfKind(Kind kind) const {
    std::vector<const Title*> titles;
    for (const Title& title : m_titles) {
        if (title.kind == kind) {
            titles.push_back(&title);
        }
    }
    return titles;
}

std::string_view Catalog::LoopSegmentOfSize(int size) const {
    for (const Title* clip : OfKind(Kind::LoopClip)) {
        for (const std::string& segment : clip->segments) {
            if (std::ssize(segment) == size) {
                return segment;
            }
        }
    }
    return {};
}

std::string Catalog::Content(const std::string& path) const {
    const std::filesystem::path file(path);
    for (const Title& title : m_titles) {
        if (file.parent_path().filename() == title.name) {
            return file.extension() == ".ts" ? std::string(title.Segment(std::stoi(file.stem()))) : title.Playlist();
        }
    }
    return R"({"ret": 0, "config": {"MaxTaskNum": 4}})";  // the server is the configuration service too
}

void Catalog::ServeWell(HttpExchange& exchange) const {
    exchange.Serve(Content(exchange.request.path));
}

void Catalog::ServeBadly(HttpExchange& exchange, Dice dice) const {
    const std::string content = Content(exchange.request.path);
    const size_t somewhere = dice.Below(content.size());
    const std::function<void()> faults[] = {
        [] {},  // stalls
        [&] { exchange.Close(); },
        [&] { exchange.Reset(); },
        [&] { exchange.ServeCut(content, somewhere); },
        [&] {
            exchange.Reply(dice.Pick({403, 404, 416, 500, 502, 503}), "sorry");
        },
        [&] { exchange.Redirect("http://127.0.0.1:1/nowhere"); },
        [&] { exchange.Redirect(exchange.request.target); },
        [&] { exchange.Reply(200, content); },
        [&] { exchange.ReplyChunked(content, 1 + dice.Below(9000)); },
        [&] { exchange.ServeRange(content, somewhere, somewhere + dice.Below(content.size() - somewhere)); },
        [&] { exchange.Send(support::RandomBytes(dice.Below(20000), dice.Below(1000)) + "\r\n\r\n"); },
        [&] {
            // The answer is whole in the end, but with a gap of up to 600 ms somewhere in its
            // body.
            exchange.Send(HttpExchange::Head(200, Format("Content-Length: %zu\r\n", content.size())));
            exchange.Send(content.substr(0, somewhere));
            dice.Pause(600);
            exchange.Send(content.substr(somewhere));
        },
    };
    // One request in four draws from the list, and some entries there are valid answers in an
    // awkward form, such as a chunked body.
    dice.OneIn(4) ? dice.Pick(faults)() : exchange.Serve(content);
}

}  // namespace stress
