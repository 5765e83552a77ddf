#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Cache/SegmentList.h"

namespace vexp2p {

// Writes the playlists of a VOD cache: the source's header, then the segments under their local names. No lock of its
// own: the cache lock guards it.
class VodPlaylist {
public:
    explicit VodPlaylist(std::string p2pKey) : m_p2pKey(std::move(p2pKey)) {}

    void BuildM3u8(std::string_view sourceText, const SegmentList& segments);

    // All that BuildM3u8 was given.
    std::string GetWhole() const;

    // An open-ended playlist of up to `count` segments from `firstIndex` on, numbered from `firstNumber`.
    std::string GetWindow(const SegmentList& segments, int firstIndex, int count, int firstNumber) const;
    // The first `count` segments, numbered from `firstNumber`, as they continue the window of another video.
    std::string GetContinuation(const SegmentList& segments, int count, int firstNumber) const;

private:
    std::string GetLoopEntries(const SegmentList& segments, int firstIndex, int count, int firstNumber) const;

    const std::string m_p2pKey;
    std::string m_header;
    std::string m_body;
};

}  // namespace vexp2p
