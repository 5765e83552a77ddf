#include "testbed/LiveTagger.h"

#include <sstream>

#include "Cache/Crc16.h"
#include "Utils/StateFile.h"
#include "Utils/Utils.h"
#include "publiclib/Text.h"
#include "testbed/Segments.h"

namespace testbed {
namespace {

constexpr int kRefreshMs = 20;

std::string TagLine(const char* tag, std::string_view bytes) {
    return publiclib::Format("%sSZ=%zu&CK=0x%04X\n", tag, bytes.size(), vexp2p::crc16_ccitt(bytes));
}

}  // namespace

std::string SegmentTags(std::string_view segment, int blockSize) {
    std::string tags = segment.empty() ? "" : TagLine("#EXT-SC:", segment);
    for (const std::string_view block : CutIntoBlocks(segment, blockSize)) {
        tags += TagLine("#EXT-BC:", block);
    }
    return tags;
}

std::string TagPlaylist(std::string_view playlist, const std::function<std::string(const std::string& uri)>& tagsOf) {
    std::istringstream lines{std::string(playlist)};
    std::string tagged;
    for (std::string line, uriLine; std::getline(lines, line);) {
        if (line.starts_with("#EXTINF:") && std::getline(lines, uriLine)) {
            std::string uri = uriLine;
            vexp2p::Utils::TrimString(uri);
            tagged += tagsOf(uri);
            line.append("\n").append(uriLine);
        }
        tagged.append(line).append("\n");
    }
    return tagged;
}

LiveTagger::LiveTagger(std::string sourcePath, std::string taggedPath, int blockSize)
    : m_sourcePath(std::move(sourcePath)), m_taggedPath(std::move(taggedPath)), m_blockSize(blockSize) {
    Refresh();
    m_thread.emplace([this](const ServiceThread& thread) {
        thread.Poll({}, kRefreshMs);
        Refresh();
    });
}

void LiveTagger::Refresh() {
    const std::string source = ReadWholeFile(m_sourcePath).value_or("");
    if (source.empty() || source == m_source) {
        return;
    }
    std::map<std::string, std::string> tags;
    const std::string tagged = TagPlaylist(source, [&](const std::string& uri) {
        const std::string& known = m_tags[uri];
        return tags[uri] =
                   !known.empty() ? known : SegmentTags(ReadSegment(m_sourcePath, uri).value_or(""), m_blockSize);
    });
    m_tags = std::move(tags);
    if (vexp2p::StateFile::Save(m_taggedPath, tagged)) {
        m_source = source;
    }
}

}  // namespace testbed
