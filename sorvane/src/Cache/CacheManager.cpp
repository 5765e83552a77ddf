// The list and its figures. CacheManagerReads.cpp serves the player and the peers; CacheManagerWrites.cpp plans and
// takes the downloads.
#include "Cache/CacheManager.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace vexp2p {

using publiclib::Locker;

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

void CacheManager::CountIfUnread(const TSCache& segment) {
    if (!segment.IsRead()) {
        m_counters.releasedUnread += segment.BufferSize();
    }
}

int CacheManager::GetFirstSequenceID() const {
    const Locker lock(m_mutex);
    return m_lsTSCache.FirstSequence();
}

int CacheManager::GetLastSequenceID() const {
    const Locker lock(m_mutex);
    return m_lsTSCache.LastSequence();
}

int CacheManager::GetSequenceIDByTime(float seconds) const {
    const Locker lock(m_mutex);
    for (const auto& segment : m_lsTSCache) {
        seconds -= segment->Duration();
        if (seconds < 0) {
            return segment->Sequence();
        }
    }
    return kNoSequence;
}

int CacheManager::GetTotalTsCount() const {
    const Locker lock(m_mutex);
    return m_lsTSCache.size();
}

int CacheManager::GetExistTsCount() const {
    const Locker lock(m_mutex);
    const auto holdsData = [](const auto& segment) { return segment->BufferSize() > 0; };
    return static_cast<int>(std::count_if(m_lsTSCache.begin(), m_lsTSCache.end(), holdsData));
}

std::optional<SegmentInfo> CacheManager::GetTsCache(int sequence) const {
    const Locker lock(m_mutex);
    const TSCache* const segment = m_lsTSCache.Find(sequence);
    return segment != nullptr ? std::optional(Describe(*segment)) : std::nullopt;
}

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

int CacheManager::GetLastFinishedSequenceID() const {
    const Locker lock(m_mutex);
    return m_lastFinishedSequence;
}

void CacheManager::ReleaseMemoryBack(bool force) {
    const Locker lock(m_mutex);
    ReleaseFromTail(force);
}

bool CacheManager::IsEmpty() const {
    const Locker lock(m_mutex);
    return m_emptied;
}

int64_t CacheManager::GetAllCacheDataSize() const {
    const Locker lock(m_mutex);
    int64_t bytes = 0;
    for (const auto& segment : m_lsTSCache) {
        bytes += segment->BufferSize();
    }
    return bytes;
}

float CacheManager::GetPlayableTime() const {
    const Locker lock(m_mutex);
    const int position = GetReadingPosition();
    const std::optional<int> reference = position == kNoSequence ? 0 : m_lsTSCache.GetSequenceIndex(position);
    if (!reference) {
        return 0;
    }
    float seconds = 0;
    for (int index = *reference + 1; index < m_lsTSCache.size(); ++index) {
        const TSCache& segment = m_lsTSCache[index];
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

int CacheManager::GetCurrentBufferTime() const {
    const Locker lock(m_mutex);
    const int last = m_lsTSCache.GetSequenceIndex(m_lastFinishedSequence).value_or(0);
    float seconds = 0;
    for (int index = 0; last > 0 && index <= last; ++index) {
        seconds = AddSeconds(seconds, m_lsTSCache[index].Duration());
    }
    return static_cast<int>(seconds);
}

float CacheManager::GetTotalDuration() const {
    const Locker lock(m_mutex);
    return m_totalDuration;
}

int CacheManager::GetCodeRate() const {
    const Locker lock(m_mutex);
    return m_codeRate;
}

void CacheManager::SetCodeRate(int64_t bytes, float seconds) {
    if (bytes > 0 && seconds > 0) {
        m_codeRate = static_cast<int>(std::min<double>(static_cast<double>(bytes) / seconds, INT_MAX));
    }
}

CacheCounters CacheManager::GetCounters() const {
    const Locker lock(m_mutex);
    return m_counters;
}

int CacheManager::GetCheckBlockFailedTimes() {
    const Locker lock(m_mutex);
    return std::exchange(m_checksFailed, 0);
}

int CacheManager::GetCheckBlockSuccessTimes() {
    const Locker lock(m_mutex);
    return std::exchange(m_checksPassed, 0);
}

bool CacheManager::IsEndList() const {
    const Locker lock(m_mutex);
    return m_endList;
}

bool CacheManager::IsDiscontinuity() const {
    const Locker lock(m_mutex);
    return m_discontinuity;
}

int CacheManager::GetDiscontinuityCount() const {
    const Locker lock(m_mutex);
    return m_discontinuityCount;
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
