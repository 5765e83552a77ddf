#pragma once

#include <vector>

#include "Cache/CacheManager.h"

namespace vexp2p {

// The cache of a live task: a window that grows at the tail with each playlist and is deleted from the head. After a
// discontinuity it takes nothing new until the old content has drained. Threads and lock as in CacheManager.
class LiveCacheManager final : public CacheManager {
public:
    // A missing sequence number holds a place in the list. A jump that would need more places than this starts the
    // window again.
    static constexpr int kMaxPlaceholders = 256;

    explicit LiveCacheManager(std::string p2pKey) : CacheManager(std::move(p2pKey)) {}

    // Answers the number of segments added. The end of the list is noted in the same step, so that the player never
    // hears of the end before it can see the last segments.
    int UpdateTsList(const M3U8::M3u8Context& context) override;

    int GetM3U8(std::span<char> buffer) const override;

    // Lists the head of the window, whatever is asked for.
    _BlockBitmapInfo GetClipBitmapInfo(int firstSequence, int count) const override;

    void ReleaseMemory(bool force) override;

private:
    // A period of the source's stream names itself by the sequence of the entry that carries its discontinuity.
    using PeriodHead = int64_t;
    static constexpr PeriodHead kFirstPeriod = INT64_MIN;             // one whose discontinuity the window never saw
    static constexpr PeriodHead kPeriodBeforeWindow = INT64_MIN + 1;  // one that the window holds nothing of
    struct Period {
        int firstSequence;  // in the window; the period goes on up to the next one's
        PeriodHead head;
    };

    // The period of each entry, in the window's terms.
    std::vector<PeriodHead> PeriodHeads(std::span<const M3U8::_ExtInf> entries) const REQUIRES(m_mutex);
    PeriodHead PeriodOf(int sequence) const REQUIRES(m_mutex);
    void ForgetDrainedPeriods() REQUIRES(m_mutex);

    // The entries to take; nothing while the content from before a discontinuity is still draining.
    std::optional<std::span<const M3U8::_ExtInf>> FollowDiscontinuity(const M3U8::M3u8Context& context)
        REQUIRES(m_mutex);
    void UpdateTsUrls(std::span<const M3U8::_ExtInf> entries, const std::vector<PeriodHead>& heads) REQUIRES(m_mutex);
    void UpdateTsTimestamp(int start, int end) REQUIRES(m_mutex);
    // `heads` are those of `entries`.
    int AppendNew(std::span<const M3U8::_ExtInf> entries, std::span<const PeriodHead> heads) REQUIRES(m_mutex);
    void UpdateCodeRate() REQUIRES(m_mutex);
    M3U8::M3u8Context GetPlayerWindow() const REQUIRES(m_mutex);

    int m_targetDuration GUARDED_BY(m_mutex) = 0;
    int m_rangeStart GUARDED_BY(m_mutex) = kNoSequence;  // the source calls nothing before this current
    int m_passedDiscontinuity GUARDED_BY(m_mutex) =
        kNoSequence;                                // the entry that carries the last one behind us, while it is listed
    bool m_fastDelete GUARDED_BY(m_mutex) = false;  // until new content comes, segments go as soon as they are read
    // Those that the window holds, in order, and the last one when it is empty: at most one more than its segments.
    std::vector<Period> m_periods GUARDED_BY(m_mutex);
};

}  // namespace vexp2p
