#pragma once

#include <functional>

#include "Cache/CacheManager.h"
#include "Cache/VodPlaylist.h"

namespace vexp2p {

// The cache of every task that is not live. The first playlist fixes the list; memory is freed by emptying segments,
// which can be fetched again. The rules free every segment that has a buffer, also one without a full block (a cut
// download, a seek, a peer's pieces of a block still unchecked). Only the player's reads keep a segment. Threads and
// lock as in CacheManager.
class VodCacheManager final : public CacheManager {
public:
    explicit VodCacheManager(const std::string& p2pKey) : CacheManager(p2pKey), m_playlist(p2pKey) {}

    // A later playlist only brings new URLs. Answers the number of segments, or 0 when it refuses the playlist: one
    // without entries, or a later one of another length.
    int UpdateTsList(const M3U8::M3u8Context& context) override;

    int GetM3U8(std::span<char> buffer) const override;
    // The loop channel's window from its number `curLoopSid` on, where our first segment has the number `submitTSNum`.
    int GetM3U8PartTs(int submitTSNum, int curLoopSid, std::span<char> buffer) const override;
    // Our first `count` entries, numbered from `startNum`, to be appended to another task's window.
    int GetM3U8PartHeadTs(int startNum, int count, std::span<char> buffer) const override;

    _BlockBitmapInfo GetClipBitmapInfo(int firstSequence, int count) const override;

    // At the cache limit, frees from the head: what was played and not read lately by the player or, with `force`,
    // anything.
    void ReleaseMemory(bool force) override;
    // Above the limit, frees what was played, however lately.
    void FastReleaseMemory() override;

private:
    int AnswerForUnlisted() const override REQUIRES(m_mutex);
    void OnTsSizeLearned() override REQUIRES(m_mutex) { UpdateCodeRate(); }
    // Frees from the tail: all beyond the safe-play time or, with `force`, until the total is well below the limit.
    void ReleaseFromTail(bool force) override REQUIRES(m_mutex);

    void BuildList(const M3U8::M3u8Context& context) REQUIRES(m_mutex);
    void UpdateCodeRate() REQUIRES(m_mutex);

    // Releases from the head until the total is below the limit or `mustStay` holds for a segment; answers the index
    // at which it stopped.
    int ReleaseFromHead(const std::function<bool(const TSCache&)>& mustStay) REQUIRES(m_mutex);
    // The index of the first segment beyond the safe-play time.
    int GetSafeWindowEnd() const REQUIRES(m_mutex);
    void Release(TSCache& segment) REQUIRES(m_mutex);

    VodPlaylist m_playlist GUARDED_BY(m_mutex);
};

}  // namespace vexp2p
