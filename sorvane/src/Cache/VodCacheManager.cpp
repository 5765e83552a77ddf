#include "Cache/VodCacheManager.h"

#include <algorithm>
#include <cinttypes>
#include <climits>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Utils/Logger.h"

namespace vexp2p {
namespace {

using publiclib::Locker;

int64_t TotalCacheMB() {
    return ToMB(GlobalInfo::TotalCacheSize);
}

}  // namespace

int VodCacheManager::UpdateTsList(const M3U8::M3u8Context& context) {
    const auto& entries = context.lsExtInf;
    if (entries.empty()) {
        LOG_ERROR("%s, m3u8.lsExtInf.empty() !!! return 0", m_p2pKey.c_str());
        return 0;
    }
    const Locker lock(m_mutex);
    if (m_lsTSCache.empty()) {
        BuildList(context);
    } else if (std::ssize(entries) == m_lsTSCache.size()) {
        for (int index = 0; index < m_lsTSCache.size(); ++index) {
            m_lsTSCache[index].SetUrl(entries[index].url);
        }
    } else {
        LOG_ERROR("P2PKey: %s, ts count is not match !!! return 0", m_p2pKey.c_str());
        return 0;
    }
    return m_lsTSCache.size();
}

void VodCacheManager::BuildList(const M3U8::M3u8Context& context) {
    const int count = static_cast<int>(context.lsExtInf.size());
    LOG_INFO("P2PKey: %s M3u8 Version: %s, tsNum: %d, OriginalM3u8:%s", m_p2pKey.c_str(),
             GlobalConfig::M3u8Version.Get().c_str(), count, context.text.c_str());

    // Only the first number is the source's: a gap or a repeat after it would leave segments that no name reaches.
    const int sourceFirst = context.lsExtInf.front().sequence;
    const int first = sourceFirst >= 0 && sourceFirst <= INT_MAX - count ? sourceFirst : 0;
    SegmentList segments;
    float duration = 0;
    for (const M3U8::_ExtInf& entry : context.lsExtInf) {
        segments.PushBack(std::make_unique<TSCacheVod>(m_p2pKey, first + segments.size(), entry));
        duration = AddSeconds(duration, entry.duration);
    }
    m_playlist.BuildM3u8(context.text, segments);
    m_lsTSCache = std::move(segments);
    m_totalDuration = duration;
    UpdateCodeRate();
}

void VodCacheManager::UpdateCodeRate() {
    int64_t bytes = 0;
    float seconds = 0;
    for (const auto& segment : m_lsTSCache) {
        if (segment->FileSize() > 0) {
            bytes += segment->FileSize();
            seconds += segment->Duration();
        }
    }
    SetCodeRate(bytes, seconds);
}

int VodCacheManager::AnswerForUnlisted() const {
    return m_lsTSCache.empty() ? VEXP2P_NOT_YET : VEXP2P_ERR_NOT_LISTED;
}

int VodCacheManager::GetM3U8(std::span<char> buffer) const {
    const Locker lock(m_mutex);
    if (m_lsTSCache.empty()) {
        return VEXP2P_NOT_YET;
    }
    const std::string text = m_playlist.GetWhole();
    if (CopyPlaylist({text.c_str(), text.size() + 1}, buffer) < 0) {  // this one goes with its terminator
        LOG_ERROR("P2PKey: %s, get m3u8 return -2, not enough space !!!", m_p2pKey.c_str());
        return VEXP2P_ERR_TOO_SMALL;
    }
    LOG_INFO("P2PKey: %s, get m3u8 return m3u8: %s", m_p2pKey.c_str(), text.c_str());
    return static_cast<int>(text.size());
}

int VodCacheManager::GetM3U8PartTs(int submitTSNum, int curLoopSid, std::span<char> buffer) const {
    if (submitTSNum < 0 || curLoopSid < submitTSNum) {
        LOG_ERROR("P2PKey: %s, param invalid !!! submitTSNum: %d, curLoopSid: %d, return 0", m_p2pKey.c_str(),
                  submitTSNum, curLoopSid);
        return VEXP2P_NOT_YET;
    }
    const Locker lock(m_mutex);
    if (m_lsTSCache.empty()) {
        LOG_INFO("P2PKey: %s, m_lsTSCache is empty() !!! return 0", m_p2pKey.c_str());
        return VEXP2P_NOT_YET;
    }
    const std::string text =
        m_playlist.GetWindow(m_lsTSCache, curLoopSid - submitTSNum, GlobalConfig::MaxM3u8TsSumitNum, curLoopSid);
    const int length = CopyPlaylist(text, buffer);
    if (length < 0) {
        LOG_ERROR("P2PKey: %s, GetM3U8PartTs return -2, not enough space !!!", m_p2pKey.c_str());
    } else {
        LOG_INFO("P2PKey: %s, GetM3U8PartTs return len: %d, m3u8: \n%s", m_p2pKey.c_str(), length, text.c_str());
    }
    return length;
}

int VodCacheManager::GetM3U8PartHeadTs(int startNum, int count, std::span<char> buffer) const {
    if (startNum < 0 || count < 0) {
        return VEXP2P_ERR_NO_TASK;
    }
    const Locker lock(m_mutex);
    if (m_lsTSCache.empty()) {
        LOG_INFO("P2PKey: %s, m_lsTSCache is empty() !!! return 0", m_p2pKey.c_str());
        return VEXP2P_NOT_YET;
    }
    const std::string text = m_playlist.GetContinuation(m_lsTSCache, count, startNum);
    const int length = CopyPlaylist(text, buffer);
    if (length < 0) {
        LOG_ERROR("P2PKey: %s, GetM3U8PartHeadTs return -2, not enough space !!!", m_p2pKey.c_str());
    } else {
        LOG_INFO("P2PKey: %s, GetM3U8PartHeadTs return m3u8: \n%s", m_p2pKey.c_str(), text.c_str());
    }
    return length;
}

_BlockBitmapInfo VodCacheManager::GetClipBitmapInfo(int firstSequence, int count) const {
    const Locker lock(m_mutex);
    return GetBitmaps(firstSequence, std::max(count, 1));
}

void VodCacheManager::ReleaseMemory(bool force) {
    const Locker lock(m_mutex);
    if (TotalCacheMB() < GlobalConfig::VodMaxCacheSizeMB) {
        return;
    }
    LOG_INFO("P2PKey: %s, try release memory from head, cacheSize = %" PRId64
             "MB, VodMaxCacheSizeMB = %dMB, MaxUseMemoryMB = %dMB",
             m_p2pKey.c_str(), TotalCacheMB(), GlobalConfig::VodMaxCacheSizeMB.load(),
             GlobalConfig::MaxUseMemoryMB.load());
    const int index = ReleaseFromHead([&](const TSCache& segment) REQUIRES(m_mutex) {
        return !force &&
               (segment.Sequence() >= m_readSequence || segment.UnreadTimeMS() <= GlobalConfig::VodMaxTsUnreadTime);
    });
    LOG_INFO("P2PKey: %s, release memory from head, ReadSequenceID:%d, index :%d, tsTotalNum :%d", m_p2pKey.c_str(),
             m_readSequence, index, m_lsTSCache.size());
}

void VodCacheManager::FastReleaseMemory() {
    const Locker lock(m_mutex);
    if (TotalCacheMB() <= GlobalConfig::VodMaxCacheSizeMB) {
        return;
    }
    const int index =
        ReleaseFromHead([&](const TSCache& segment) REQUIRES(m_mutex) { return segment.Sequence() >= m_readSequence; });
    LOG_INFO("P2PKey: %s, Fast release memory ReadSequenceID:%d, index:%d, tsTotalNum:%d", m_p2pKey.c_str(),
             m_readSequence, index, m_lsTSCache.size());
}

int VodCacheManager::ReleaseFromHead(const std::function<bool(const TSCache&)>& mustStay) {
    int index = 0;
    for (; index < m_lsTSCache.size(); ++index) {
        TSCache& segment = m_lsTSCache[index];
        if (!segment.HoldsData()) {
            continue;
        }
        if (mustStay(segment)) {
            break;
        }
        LOG_INFO("P2PKey: %s, release %s memory from head, ReadSequenceID = %d", m_p2pKey.c_str(),
                 segment.LocalName().c_str(), m_readSequence);
        Release(segment);
        if (TotalCacheMB() < GlobalConfig::VodMaxCacheSizeMB) {
            break;
        }
    }
    m_emptied = index == m_lsTSCache.size();
    return index;
}

void VodCacheManager::ReleaseFromTail(bool force) {
    const int windowEnd = force ? 0 : GetSafeWindowEnd();
    const int64_t targetMB = (int64_t{100} - GlobalConfig::FastReleaseRatio) * GlobalConfig::VodMaxCacheSizeMB / 100;
    int index = m_lsTSCache.size() - 1;
    for (; index >= windowEnd; --index) {
        TSCache& segment = m_lsTSCache[index];
        if (!segment.HoldsData()) {
            continue;
        }
        LOG_INFO("P2PKey: %s, release ts %s memory from back, ReadSequenceID =%d, isForceDelete :%s", m_p2pKey.c_str(),
                 segment.LocalName().c_str(), m_readSequence, force ? "true" : "false");
        Release(segment);
        if (force && TotalCacheMB() < targetMB) {
            break;
        }
    }
    m_emptied = index < 0;
    LOG_INFO("P2PKey: %s, release memory back, ReadSequenceID:%d, index :%d, tsTotalNum :%d", m_p2pKey.c_str(),
             m_readSequence, index, m_lsTSCache.size());
}

int VodCacheManager::GetSafeWindowEnd() const {
    float seconds = 0;
    int index = m_lsTSCache.GetSequenceIndex(m_readSequence).value_or(-1) + 1;
    for (; index < m_lsTSCache.size(); ++index) {
        if (m_lsTSCache[index].IsDownloadFinish()) {
            seconds += m_lsTSCache[index].Duration();
        }
        if (seconds > static_cast<float>(GlobalConfig::VodSafePlayTimeMin)) {
            break;
        }
    }
    return index;
}

void VodCacheManager::Release(TSCache& segment) {
    CountIfUnread(segment);
    // The total is up to a second old, so it may not include this buffer yet.
    GlobalInfo::TotalCacheSize = std::max<int64_t>(GlobalInfo::TotalCacheSize - segment.BufferSize(), 0);
    segment.Clear();
}

}  // namespace vexp2p
