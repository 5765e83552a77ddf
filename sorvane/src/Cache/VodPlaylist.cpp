#include "Cache/VodPlaylist.h"

#include <algorithm>
#include <cmath>

#include "Cache/SegmentName.h"
#include "Config/GlobalConfig.h"
#include "Utils/Logger.h"

namespace vexp2p {
namespace {

constexpr std::string_view kDiscontinuityLine = "#EXT-X-DISCONTINUITY\n";
constexpr std::string_view kMediaSequenceTag = "#EXT-X-MEDIA-SEQUENCE:";
constexpr int kDecimals = 3;

std::string_view GetM3U8Header(std::string_view text) {
    const size_t end = text.find("#EXTINF");
    const std::string_view header = text.substr(0, end == std::string_view::npos ? 0 : end);
    const size_t begin = header.find("#EXTM3U");
    return header.substr(begin == std::string_view::npos ? 0 : begin);
}

// The tag is added where it is missing: without it a player cannot tell that a window has moved.
std::string WithMediaSequence(std::string header, int sequence) {
    if (const size_t tag = header.find(kMediaSequenceTag); tag != std::string::npos) {
        const size_t value = tag + kMediaSequenceTag.size();
        return header.replace(value, header.find_first_of("\r\n", value) - value, std::to_string(sequence));
    }
    const size_t firstLineEnd = header.find('\n');
    return header.insert(firstLineEnd == std::string::npos ? 0 : firstLineEnd + 1,
                         std::string(kMediaSequenceTag) + std::to_string(sequence) + "\n");
}

// For players that only know whole seconds. `carry` gathers the fractions, so that the total does not drift.
float ToWholeSeconds(float duration, float& carry) {
    const float whole = std::trunc(duration);
    carry += duration - whole;
    if (carry < 1) {
        return whole;
    }
    carry -= 1;
    return whole + 1;
}

void AppendEntry(std::string& text, const TSCache& segment, const std::string& duration, int64_t number) {
    if (segment.IsDiscontinuity()) {
        text += kDiscontinuityLine;
    }
    text += "#EXTINF:" + duration + ",\n" + LocalName(number) + segment.Query() + "\n";
}

}  // namespace

void VodPlaylist::BuildM3u8(std::string_view sourceText, const SegmentList& segments) {
    m_header = GetM3U8Header(sourceText);
    m_body.clear();
    const bool wholeSeconds = GlobalConfig::M3u8Version.Get() == "V2";
    float carry = 0;
    for (const auto& segment : segments) {
        if (segment->IsDiscontinuity()) {
            LOG_INFO("P2PKey: %s, %s is discontinue !!!", m_p2pKey.c_str(), segment->LocalName().c_str());
        }
        const std::string duration = wholeSeconds ? M3U8::FormatDuration(ToWholeSeconds(segment->Duration(), carry), 0)
                                                  : M3U8::FormatDuration(segment->Duration(), kDecimals);
        AppendEntry(m_body, *segment, duration, segment->Sequence());
    }
    m_body += "#EXT-X-ENDLIST\n";
}

std::string VodPlaylist::GetWhole() const {
    std::string header = m_header;
    if (const size_t line = header.find(kDiscontinuityLine);
        line != std::string::npos && !GlobalConfig::M3u8IsNeedDiscontinuty) {
        header.erase(line, kDiscontinuityLine.size());
    }
    return header + m_body;
}

std::string VodPlaylist::GetWindow(const SegmentList& segments, int firstIndex, int count, int firstNumber) const {
    return WithMediaSequence(m_header, firstNumber) + GetLoopEntries(segments, firstIndex, count, firstNumber);
}

std::string VodPlaylist::GetContinuation(const SegmentList& segments, int count, int firstNumber) const {
    return std::string(kDiscontinuityLine) + GetLoopEntries(segments, 0, count, firstNumber);
}

std::string VodPlaylist::GetLoopEntries(const SegmentList& segments, int firstIndex, int count, int firstNumber) const {
    std::string text;
    for (int written = 0; written < std::min(count, segments.size() - firstIndex); ++written) {
        const TSCache& segment = segments[firstIndex + written];
        if (segment.IsDiscontinuity()) {
            LOG_INFO("%s, %s is discontinue !!!", m_p2pKey.c_str(), segment.LocalName().c_str());
        }
        AppendEntry(text, segment, M3U8::FormatDuration(segment.Duration(), kDecimals), int64_t{firstNumber} + written);
    }
    return text;
}

}  // namespace vexp2p
