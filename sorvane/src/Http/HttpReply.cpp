/*
 * Turns the bytes of an HTTP reply into file pieces at known offsets. One shrinking view of each
 * read is passed along: HeadReader takes the head off it, BodyLayout::Parse decides from that text
 * where the body belongs, and BodyReader takes the payload. Plain and chunked bodies both go
 * through Deliver, which cuts at piece boundaries and keeps an unfinished piece in m_carry for the
 * next read. A chunked body without a known length waits in m_held first, because the sink must
 * hear the file size before the bytes.
 */
#include "Http/HttpReply.h"

#include <algorithm>
#include <charconv>

#include "Global/Types.h"
#include "Utils/HttpHelper.h"
#include "publiclib/Text.h"

namespace vexp2p {
namespace {

std::string_view Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? "" : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Nothing unless all of `text` is a number of 0 or more. A lenient reading would misplace bytes.
std::optional<int64_t> ParseCount(std::string_view text) {
    text = Trimmed(text);
    int64_t count = 0;
    const char* const end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, count);
    // from_chars accepts a minus sign and reports empty text or overflow in `ec`. Comparing `ptr`
    // with the end refuses trailing text, so "12x" is no number rather than 12.
    if (parsed.ec != std::errc() || parsed.ptr != end || count < 0) {
        return std::nullopt;
    }
    return count;
}

// "bytes first-last/total". Without the total, nothing shows that the bytes are of the file that we know.
std::optional<BodyLayout> ParseContentRange(std::string_view value, bool chunked) {
    constexpr std::string_view kUnit = "bytes";
    value = Trimmed(value);
    if (!publiclib::StartsWithNoCase(value, kUnit)) {
        return std::nullopt;
    }
    value.remove_prefix(kUnit.size());
    const size_t dash = value.find('-');
    const size_t slash = value.find('/', dash);
    // This covers a missing dash too, since a search for the slash that starts at npos finds
    // nothing.
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const auto first = ParseCount(value.substr(0, dash));
    const auto last = ParseCount(value.substr(dash + 1, slash - dash - 1));
    const auto total = ParseCount(value.substr(slash + 1));
    if (!first || !last || !total || *first > *last || *last >= *total) {
        return std::nullopt;
    }
    // Both ends are inclusive: "bytes 1000-1499/5000" gives offset 1000, length 500 and fileSize
    // 5000.
    return BodyLayout{*first, *last - *first + 1, total, chunked};
}

int64_t SizeOf(std::string_view data) {
    return static_cast<int64_t>(data.size());
}

// Cuts up to `count` bytes off the front of `data` and answers them.
std::string_view TakeFront(std::string_view& data, int64_t count) {
    const std::string_view front = data.substr(0, static_cast<size_t>(std::min(count, SizeOf(data))));
    data.remove_prefix(front.size());
    return front;
}

}  // namespace

HeadReader::State HeadReader::Feed(std::string_view& data) {
    constexpr std::string_view kEnd = "\r\n\r\n";
    // The test looks at the collected text, not at `data`, so an end mark that is split between
    // two reads is still found.
    while (!m_text.ends_with(kEnd)) {
        if (m_text.size() > kMaxSize) {
            break;
        }
        if (data.empty()) {
            return State::Incomplete;
        }
        // Line by line, so that no byte of the body is copied.
        const size_t lineEnd = std::min(data.find('\n'), data.size());
        m_text += TakeFront(data, static_cast<int64_t>(lineEnd) + 1);
    }
    return m_text.size() > kMaxSize ? State::TooLong : State::Complete;
}

std::optional<BodyLayout> BodyLayout::Parse(std::string_view head, bool askedForAll) {
    const auto coding = HttpHelper::GetHeaderValue(head, "Transfer-Encoding:");
    const bool chunked = coding && publiclib::EqualsNoCase(Trimmed(*coding), "chunked");
    if (coding && !chunked) {
        return std::nullopt;
    }

    // Chunk framing overrides a length.
    std::optional<int64_t> length;
    if (const auto value = HttpHelper::GetHeaderValue(head, "Content-Length:"); value && !chunked) {
        length = ParseCount(*value);
        // An unreadable length and a length of 0 are refused alike.
        if (length.value_or(0) == 0) {
            return std::nullopt;
        }
    }

    const BodyLayout whole{0, length, length, chunked};
    const bool partial = HttpHelper::GetHttpReturnCode(head) == HttpHelper::kPartialContent;
    const auto rangeValue = HttpHelper::GetHeaderValue(head, "Content-Range:");
    if (!rangeValue) {
        // Without a range header the body is taken as the whole resource from offset 0. For a 206
        // reply that holds only if everything was asked for.
        return !partial || askedForAll ? std::optional(whole) : std::nullopt;
    }
    const auto range = ParseContentRange(*rangeValue, chunked);
    return range && (!length || length == range->length) ? range : std::nullopt;
}

BodyReader::State BodyReader::Feed(std::string_view& data, Sink& sink) {
    if (const State state = Announce(sink); state != State::Reading) {
        return state;
    }
    return m_layout.chunked ? FeedChunked(data, sink) : FeedPlain(data, sink);
}

BodyReader::State BodyReader::Announce(Sink& sink) {
    // Without a size m_announced stays false, so that ReleaseHeld can still announce the size it
    // finds at the end.
    if (m_announced || !m_layout.fileSize) {
        return State::Reading;
    }
    m_announced = true;
    if (*m_layout.fileSize > m_maxFileSize) {
        return State::TooLarge;
    }
    return sink.OnFileSize(*m_layout.fileSize) ? State::Reading : State::Refused;
}

BodyReader::State BodyReader::FeedPlain(std::string_view& data, Sink& sink) {
    // Without a length the size limit takes its place. A body of exactly that many bytes passes,
    // and one byte left over in `data` makes it TooLarge.
    Deliver(TakeFront(data, m_layout.length.value_or(m_maxFileSize) - m_taken), sink);
    if (m_layout.length) {
        return m_taken == *m_layout.length ? State::Complete : State::Reading;
    }
    return data.empty() ? State::Reading : State::TooLarge;
}

BodyReader::State BodyReader::FeedChunked(std::string_view& data, Sink& sink) {
    for (std::string_view payload; !(payload = m_chunks.Next(data)).empty();) {
        if (m_layout.length) {
            if (SizeOf(payload) > *m_layout.length - m_taken) {
                return State::Malformed;
            }
            Deliver(payload, sink);
        } else if (SizeOf(m_held.View()) + SizeOf(payload) > std::min(m_maxFileSize, kMaxHeldSize) ||
                   !m_held.AppendBack(payload)) {
            return State::TooLarge;
        }
    }
    if (!m_chunks.HasEnded()) {
        return m_chunks.IsMalformed() ? State::Malformed : State::Reading;
    }
    if (!m_layout.length) {
        return ReleaseHeld(sink);
    }
    return m_taken == *m_layout.length ? State::Complete : State::Malformed;
}

BodyReader::State BodyReader::ReleaseHeld(Sink& sink) {
    if (m_held.Size() == 0) {
        return State::Malformed;
    }
    // A range always brings a length, so a held body starts at offset 0 and is the whole file.
    // Setting the length also lets Deliver see the end and pass on a short last piece at once.
    m_layout.fileSize = m_layout.length = SizeOf(m_held.View());
    if (const State state = Announce(sink); state != State::Reading) {
        return state;
    }
    Deliver(m_held.View(), sink);
    return State::Complete;
}

// With pieces of 1000 bytes, offset 2500 and a first payload of 2000 out of 5000, the first 500
// bytes are dropped, 1000 go out at offset 3000, and 500 wait in m_carry for the piece at 4000.
void BodyReader::Deliver(std::string_view payload, Sink& sink) {
    const auto position = [this] { return m_layout.offset + m_taken; };

    // Up to the next piece boundary: the rest of the carried piece, or of one whose start the reply lacks.
    if (const int64_t inPiece = position() % kPieceSize; inPiece != 0) {
        const std::string_view rest = TakeFront(payload, kPieceSize - inPiece);
        m_taken += SizeOf(rest);
        // An empty carry in the middle of a piece means that the reply began inside it. Its bytes
        // are counted but dropped, as a piece without its start cannot be handed on.
        if (!m_carry.empty()) {
            m_carry += rest;
            if (m_carry.size() == kPieceSize || m_taken == m_layout.length) {
                ReleaseCarry(sink);
            }
        }
    }
    if (payload.empty()) {
        return;
    }

    // An unknown length never compares equal, so the tail of such a body stays in m_carry until
    // Flush.
    const bool isLast = m_taken + SizeOf(payload) == m_layout.length;
    const std::string_view pieces = TakeFront(payload, SizeOf(payload) - (isLast ? 0 : SizeOf(payload) % kPieceSize));
    if (!pieces.empty()) {
        // position() reads m_taken, so m_taken may grow only after this call.
        sink.OnData(position(), pieces);
    }
    m_carry = payload;
    m_taken += SizeOf(pieces) + SizeOf(payload);
}

void BodyReader::ReleaseCarry(Sink& sink) {
    if (!m_carry.empty()) {
        // m_taken already includes the carried bytes, so the piece starts that much earlier.
        sink.OnData(m_layout.offset + m_taken - SizeOf(m_carry), m_carry);
        m_carry.clear();
    }
}

void BodyReader::Flush(Sink& sink) {
    // With a known length, a carry left at the close is a piece cut short, and it is not handed
    // on.
    if (!m_layout.length) {
        ReleaseCarry(sink);
    }
}

bool BodyReader::Answers(int64_t from, int64_t to) const {
    const int64_t end = m_layout.offset + m_taken;
    const int64_t fileSize = m_layout.fileSize.value_or(end);
    if (from < 0) {
        return m_layout.offset == 0 && end == fileSize;
    }
    if (from < m_layout.offset || from >= end) {
        return false;
    }
    // One full piece from `from` is enough, and so is reaching the end of the file or passing
    // `to`. With pieces of 1000 bytes, a reply that ends at 500 of 5000 answers 0 to 499 but not 0
    // to 1999.
    return end - from >= kPieceSize || end == fileSize || (to >= 0 && end > to);
}

}  // namespace vexp2p
