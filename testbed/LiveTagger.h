// Adds to a live playlist the tags by which engines check what they get from peers: "#EXT-SC:" with a segment's size
// and CRC, and one "#EXT-BC:" for each of its blocks.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "testbed/Service.h"

namespace testbed {

// The tag lines of one segment, to stand directly before its "#EXTINF:"; none for an empty segment. `blockSize` is a
// multiple of 1024; 0 is what an engine chooses for a segment of that size.
std::string SegmentTags(std::string_view segment, int blockSize = 0);

// `playlist` with tagsOf(URI) put before each entry. The URI is the line after the "#EXTINF:".
std::string TagPlaylist(std::string_view playlist, const std::function<std::string(const std::string& uri)>& tagsOf);

// Keeps a tagged copy of a changing playlist current, on a thread of its own. The copy is replaced by renaming, so a
// web server never reads half of one. Segments are read from beside the source; one that is missing gets no tags. The
// source need not exist yet; if it does, the copy exists when the constructor returns.
class LiveTagger {
public:
    LiveTagger(std::string sourcePath, std::string taggedPath, int blockSize = 0);

private:
    void Refresh();

    const std::string m_sourcePath;
    const std::string m_taggedPath;
    const int m_blockSize;
    std::string m_source;                       // as it was when last copied
    std::map<std::string, std::string> m_tags;  // of its entries, by URI: a segment is digested once
    std::optional<ServiceThread> m_thread;
};

}  // namespace testbed
