#pragma once

#include "Cache/CacheManager.h"

namespace vexp2p {

// The cache of a live task: a window that grows at the tail with each playlist and is deleted from the head. After a
// discontinuity it takes nothing new until the old content has drained. Threads and lock as in CacheManager.
class LiveCacheManager final : public CacheManager {
public:
    explicit LiveCacheManager(std::string p2pKey);

    // Answers the number of segments added. The end of the list is noted in the same step, so that the player never
    // hears of the end before it can see the last segments.
    int UpdateTsList(const M3U8::M3u8Context& context) override;

    int GetM3U8(std::span<char> buffer) const override;

    // Lists the head of the window, whatever is asked for.
    _BlockBitmapInfo GetClipBitmapInfo(int firstSequence, int count) const override;

    void ReleaseMemory(bool force) override;
};

}  // namespace vexp2p
