/*
 * Turns playlist text into entries and back into text. Parser goes line by line: tags about the
 * next entry gather in m_pending until #EXTINF takes them over, while playlist tags write straight
 * to the context. The order of the text therefore matters, as the target duration and media
 * sequence affect only entries listed after them. Sequence numbers, durations and sizes are
 * brought into range as they are read. BuildM3U8 needs no parsed context; the live cache hands it
 * one made from its own window.
 */
#include "Cache/M3U8.h"

#include <algorithm>
#include <climits>
#include <iomanip>
#include <locale>
#include <optional>
#include <sstream>
#include <utility>

#include "Utils/Utils.h"
#include "publiclib/Text.h"

namespace vexp2p::M3U8 {
namespace {

using publiclib::ToInt;

// The comma-separated fields that follow a tag. No tag needs more than two.
struct Attributes {
    // Both are views into the playlist text, not copies. A field that is missing is empty.
    std::string_view first;
    std::string_view second;
};

// Removes from `text` all up to and including `separator`, and answers what stood before it.
std::string_view TakeUntil(std::string_view& text, char separator) {
    // Without a separator the whole text is taken, and the std::min keeps remove_prefix from going
    // past the end. "a,b" gives "a" and leaves "b"; a second call gives "b" and leaves nothing.
    const std::string_view head = text.substr(0, text.find(separator));
    text.remove_prefix(std::min(head.size() + 1, text.size()));
    return head;
}

std::optional<Attributes> ExtractAttributes(std::string_view tag, std::string_view line) {
    if (!line.starts_with(tag)) {
        return std::nullopt;
    }
    line.remove_prefix(tag.size());
    // Braces evaluate their elements from left to right, so the first call takes the first field
    // and the second call the next. Parentheses would not promise this for function arguments.
    return Attributes{TakeUntil(line, ','), TakeUntil(line, ',')};
}

// Some encoders number their segments from a time stamp. The low 31 bits keep such numbers consecutive.
int ToSequence(int64_t number) {
    // 2147483653, which is 2^31 + 5, becomes 5. A negative number counts as none given.
    return number < 0 ? kNoSequence : static_cast<int>(number & INT_MAX);
}

int ParseSequence(std::string_view text) {
    return ToSequence(publiclib::ToInt64(text));
}

float ParseDuration(std::string_view text) {
    std::istringstream stream{std::string(text)};
    // Under a locale with a decimal comma, "9.5" would be read as 9.
    stream.imbue(std::locale::classic());
    float seconds = 0;
    stream >> seconds;
    // Text that is no number, or a negative one, gives 0, and an excessive one is capped so that
    // later sums and conversions to int stay in range.
    return seconds > 0 ? std::min(seconds, kMaxSeconds) : 0;
}

// Reads "SZ=<decimal>&CK=<hexadecimal>".
_BlockInfo ParseSizeAndCode(std::string_view text) {
    auto parameters = Utils::SpliteParam(text);
    const int64_t size = publiclib::ToInt64(parameters["SZ"]);
    std::string& code = parameters["CK"];
    // The code may still carry the '\r' that splitting at '\n' leaves at the end of a line.
    Utils::TrimString(code);
    // A size that does not fit an int becomes 0, which means unknown, instead of wrapping to a
    // wrong value.
    return {size > 0 && size <= INT_MAX ? static_cast<int>(size) : 0, Utils::HexStringToUInt32(code)};
}

PlaylistType ParsePlaylistType(std::string_view text) {
    if (text == "EVENT") {
        return PlaylistType::Event;
    }
    return text == "VOD" ? PlaylistType::Vod : PlaylistType::None;
}

class Parser {
public:
    // m_rest only views the caller's text, which must outlive Run; the context keeps a copy of its
    // own.
    explicit Parser(std::string_view text) : m_rest(text) { m_context.text = text; }

    // Moves the context out, so a parser is good for one run; the && lets it be called only on an
    // rvalue.
    M3u8Context Run() && {
        while (!m_rest.empty()) {
            const std::string_view line = TakeUntil(m_rest, '\n');
            // A line that neither reader knows is skipped. URI lines do not normally get here,
            // since AddEntry consumes them.
            if (!ReadEntryTag(line)) {
                ReadPlaylistTag(line);
            }
        }
        return std::move(m_context);
    }

private:
    bool ReadEntryTag(std::string_view line) {
        if (const auto entry = ExtractAttributes("#EXTINF:", line)) {
            AddEntry(*entry);
        } else if (line.starts_with("#EXT-X-DISCONTINUITY") && !m_context.lsExtInf.empty()) {
            // Reached only after the first entry, as a mark before it separates nothing. The reset
            // discards tags gathered before the mark, so those for the next entry have to follow
            // it.
            m_pending = {};
            m_pending.discontinuity = true;
            m_context.discontinuity = true;
        } else if (const auto sequence = ExtractAttributes("#EXT-SID:", line)) {
            m_pending.sequence = ParseSequence(sequence->first);
        } else if (const auto segment = ExtractAttributes("#EXT-SC:", line)) {
            const _BlockInfo whole = ParseSizeAndCode(segment->first);
            m_pending.size = whole.size;
            m_pending.checkCode = whole.checkCode;
        } else if (const auto block = ExtractAttributes("#EXT-BC:", line)) {
            m_pending.blocks.push_back(ParseSizeAndCode(block->first));
        } else if (const auto bn = ExtractAttributes("#EXT-KOVOHLS-BN:", line)) {
            m_bn = ToInt(bn->first);
        } else {
            return false;
        }
        return true;
    }

    void ReadPlaylistTag(std::string_view line) {
        if (const auto version = ExtractAttributes("#EXT-X-VERSION:", line)) {
            m_context.version = ToInt(version->first);
        } else if (const auto allowCache = ExtractAttributes("#EXT-X-ALLOW-CACHE:", line)) {
            m_context.allowCache = allowCache->first == "YES";
        } else if (const auto target = ExtractAttributes("#EXT-X-TARGETDURATION:", line)) {
            m_context.targetDuration = ToInt(target->first);
        } else if (const auto sequence = ExtractAttributes("#EXT-X-MEDIA-SEQUENCE:", line)) {
            m_context.mediaSequence = ParseSequence(sequence->first);
        } else if (const auto type = ExtractAttributes("#EXT-X-PLAYLIST-TYPE:", line)) {
            m_context.playlistType = ParsePlaylistType(type->first);
        } else if (line.starts_with("#EXT-X-ENDLIST")) {
            m_context.endList = true;
        } else if (const auto range = ExtractAttributes("#EXT-KOVOHLS-SEGMENT_RANGE:", line)) {
            // "100-120" sets 100 and 120; without a dash both ends keep their earlier values.
            if (const size_t dash = range->first.find('-'); dash != std::string_view::npos) {
                m_context.rangeStart = ParseSequence(range->first.substr(0, dash));
                m_context.rangeEnd = ParseSequence(range->first.substr(dash + 1));
            }
        }
    }

    void AddEntry(const Attributes& attributes) {
        // Emptying m_pending here keeps the size, blocks and discontinuity of this entry from
        // passing to the next.
        _ExtInf entry = std::exchange(m_pending, {});
        entry.duration = ParseDuration(attributes.first);
        if (m_context.targetDuration > 0) {
            // With a target of 10, an entry of 12.5 seconds counts as 10.
            entry.duration = std::min(entry.duration, static_cast<float>(m_context.targetDuration));
        }
        entry.bn = m_bn;
        // The URI may stand on the #EXTINF line itself, as in "#EXTINF:10,5.ts", or on the next.
        // In "#EXTINF:10," with a CRLF ending, the second field is just "\r", so the next line is
        // taken from m_rest and Run does not see it.
        const bool uriFollowsComma = !attributes.second.empty() && attributes.second.front() != '\r';
        entry.uri = uriFollowsComma ? attributes.second : TakeUntil(m_rest, '\n');
        Utils::TrimString(entry.uri);
        if (entry.sequence == kNoSequence) {
            // With a media sequence of 100 and three entries before it, an entry without its own
            // number gets 103. A missing media sequence counts as 0, and the 64-bit sum lets
            // ToSequence wrap it without overflow.
            entry.sequence = ToSequence(int64_t{std::max(m_context.mediaSequence, 0)} + std::ssize(m_context.lsExtInf));
        }
        m_context.lastSequence = entry.sequence;
        m_context.lsExtInf.push_back(std::move(entry));
    }

    std::string_view m_rest;
    M3u8Context m_context;
    _ExtInf m_pending;  // what the tags have said about the next entry
    int m_bn = 0;       // holds for every later entry
};

}  // namespace

M3u8Context ParseM3U8(std::string_view text) {
    return Parser(text).Run();
}

std::string BuildM3U8(const M3u8Context& context) {
    std::string text = publiclib::Format("#EXTM3U\r\n#EXT-X-VERSION:%d\r\n#EXT-X-ALLOW-CACHE:%s\r\n", context.version,
                                         context.allowCache ? "YES" : "NO");
    // A list without entries leaves these tags out, as when the live cache has only the end to
    // tell.
    if (!context.lsExtInf.empty()) {
        text += publiclib::Format("#EXT-X-MEDIA-SEQUENCE:%d\r\n#EXT-X-TARGETDURATION:%d\r\n", context.mediaSequence,
                                  context.targetDuration);
    }
    const _ExtInf* previous = nullptr;
    for (const _ExtInf& entry : context.lsExtInf) {
        // Number 9 after 7 gets the tag even if the entry is not marked, so the player learns of
        // the gap. The 64-bit sum allows for a previous number of INT_MAX.
        if (entry.discontinuity || (previous != nullptr && entry.sequence != int64_t{previous->sequence} + 1)) {
            text += "#EXT-X-DISCONTINUITY\r\n";
        }
        text += "#EXTINF:" + FormatDuration(entry.duration, 1) + ",\r\n" + entry.uri + "\r\n";
        previous = &entry;
    }
    if (context.endList) {
        text += "#EXT-X-ENDLIST\r\n";
    }
    return text;
}

std::string FormatDuration(float seconds, int decimals) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    // std::fixed rules out exponents, and the digits are rounded: 9.96 with one decimal becomes
    // "10.0".
    stream << std::fixed << std::setprecision(decimals) << seconds;
    return stream.str();
}

}  // namespace vexp2p::M3U8
