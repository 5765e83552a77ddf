// The list and its figures. CacheManagerReads.cpp serves the player and the peers; CacheManagerWrites.cpp plans and
// takes the downloads.
#include "Cache/CacheManager.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace vexp2p {

using publiclib::Locker;

// Each segment is counted before the list is cleared, because the unread total is taken from the
// buffers that the clearing drops. The transfer counters, the code rate and the last finished
// sequence outlive the call.
void CacheManager::Clear() {
    const Locker lock(m_mutex);
    for (const auto& segment : m_lsTSCache) {
        CountIfUnread(*segment);
    }
    m_lsTSCache.Clear();
    ForgetReadingPosition();
    m_totalDuration = 0;
    m_endList = false;
    m_firstBuffer = true;
}

// A segment counts as read once its end was reached, so one that the player left halfway adds its
// whole buffer here, not just the part that was not delivered.
void CacheManager::CountIfUnread(const TSCache& segment) {
    if (!segment.IsRead()) {
        m_counters.releasedUnread += segment.BufferSize();
    }
}

// Subtracts one duration after another until the rest turns negative. With durations of 4 and 6
// seconds, 5 leaves 1 after the first segment and -5 after the second, so the second is the
// answer. Segments given up still take their time.
int CacheManager::GetSequenceIDByTime(float seconds) const {
    const Locker lock(m_mutex);
    for (const auto& segment : m_lsTSCache) {
        seconds -= segment->Duration();
        // The comparison is strict, so a time exactly on a boundary belongs to the later segment:
        // 4 seconds into a list that begins with a 4-second segment gives the second one.
        if (seconds < 0) {
            return segment->Sequence();
        }
    }
    return kNoSequence;
}

std::optional<SegmentInfo> CacheManager::GetTsCache(int sequence) const {
    const Locker lock(m_mutex);
    const TSCache* const segment = m_lsTSCache.Find(sequence);
    return segment != nullptr ? std::optional(Describe(*segment)) : std::nullopt;
}

// The index is a plain difference because the list is numbered without gaps: with a first sequence
// of 100, sequence 103 is at position 3.
SegmentInfo CacheManager::Describe(const TSCache& segment) const {
    return {.sequence = segment.Sequence(),
            .index = segment.Sequence() - m_lsTSCache.FirstSequence(),
            .fileSize = segment.FileSize(),
            .url = segment.Url(),
            .hasTorrent = segment.Torrent().digest != kNoDigest,
            .fileId = segment.Torrent().name};
}

int CacheManager::GetTsSize(int sequence) const {
    const Locker lock(m_mutex);
    const TSCache* const segment = m_lsTSCache.Find(sequence);
    return segment != nullptr ? segment->FileSize() : 0;
}

bool CacheManager::IsDownloadFinish(int sequence) const {
    const Locker lock(m_mutex);
    const TSCache* const segment = m_lsTSCache.Find(sequence);
    return segment != nullptr && segment->IsDownloadFinish();
}

CacheFigures CacheManager::GetFigures() const {
    const Locker lock(m_mutex);
    CacheFigures figures{.firstSequence = m_lsTSCache.FirstSequence(),
                         .lastSequence = m_lsTSCache.LastSequence(),
                         .lastFinishedSequence = m_lastFinishedSequence,
                         .segmentCount = m_lsTSCache.size(),
                         .playableTime = GetPlayableTime(),
                         .bufferTime = GetBufferTime(),
                         .totalDuration = m_totalDuration,
                         .codeRate = m_codeRate,
                         .isEmptied = m_emptied,
                         .isEndList = m_endList,
                         .isDiscontinuity = m_discontinuity,
                         .discontinuityCount = m_discontinuityCount,
                         .counters = m_counters};
    for (const auto& segment : m_lsTSCache) {
        figures.filledCount += segment->BufferSize() > 0 ? 1 : 0;
        figures.dataSize += segment->BufferSize();
    }
    return figures;
}

// Just the lock around ReleaseFromTail. SetDownloadSequenceID calls that one directly, as it holds
// the lock already.
void CacheManager::ReleaseMemoryBack(bool force) {
    const Locker lock(m_mutex);
    ReleaseFromTail(force);
}

// Reading and resetting happen under one lock, so a check that Write adds meanwhile is reported by
// this call or the next, not lost or counted twice.
CheckCounts CacheManager::TakeCheckCounts() {
    const Locker lock(m_mutex);
    return {.failed = std::exchange(m_checksFailed, 0), .passed = std::exchange(m_checksPassed, 0)};
}

// The segment at the reference is not counted itself. With the reference at index 2, indexes 3 and
// 4 complete, 5 given up, 6 complete and 7 incomplete, the answer is the durations of 3, 4 and 6.
float CacheManager::GetPlayableTime() const {
    const int position = GetReadingPosition();
    const std::optional<int> reference = position == kNoSequence ? 0 : m_lsTSCache.GetSequenceIndex(position);
    // The reading position has left the list, so there is no place to count from.
    if (!reference) {
        return 0;
    }
    float seconds = 0;
    for (int index = *reference + 1; index < m_lsTSCache.size(); ++index) {
        const TSCache& segment = m_lsTSCache[index];
        // A segment given up will not be played, so it neither adds time nor ends the run.
        if (segment.IsRemoved()) {
            continue;
        }
        if (!segment.IsDownloadFinish()) {
            break;
        }
        seconds = AddSeconds(seconds, segment.Duration());
    }
    return seconds;
}

// Adds up every duration to the last finished segment, whether the segments before it are complete
// or not, and drops the fraction: 3.5 and 4 seconds with the last finished at index 1 give 7.
int CacheManager::GetBufferTime() const {
    const int last = m_lsTSCache.GetSequenceIndex(m_lastFinishedSequence).value_or(0);
    float seconds = 0;
    for (int index = 0; last > 0 && index <= last; ++index) {
        seconds = AddSeconds(seconds, m_lsTSCache[index].Duration());
    }
    return static_cast<int>(seconds);
}

void CacheManager::SetCodeRate(int64_t bytes, float seconds) {
    if (bytes > 0 && seconds > 0) {
        // The cap is applied while the value is still a double, since converting one beyond the
        // range of int is undefined. 3,000,000 bytes over 6 seconds give 500,000.
        m_codeRate = static_cast<int>(std::min<double>(static_cast<double>(bytes) / seconds, INT_MAX));
    }
}

std::vector<SegmentStates> CacheManager::GetSegmentStates() const {
    const Locker lock(m_mutex);
    std::vector<SegmentStates> states;
    for (const auto& segment : m_lsTSCache) {
        if (segment->FileSize() > 0 && segment->Sequence() >= GetReadingPosition()) {
            states.push_back({segment->Sequence(), segment->FileSize(), segment->Duration(), segment->IsRead(),
                              segment->Bitmap().GetPieceStates()});
        }
    }
    return states;
}

}  // namespace vexp2p
