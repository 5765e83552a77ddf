#include "Task/PlayerPatterns.h"

#include "Config/GlobalConfig.h"
#include "Utils/Logger.h"

namespace vexp2p {

void PreDownloadCheck::CheckPreDownloadType(const SegmentName& name) {
    constexpr int kHeadSegments = 2;

    LOG_INFO("ReadTsData, lpszFileName: %s, requestTimes: %d", name.c_str(), m_requestTimes);
    if (m_requestTimes > kHeadSegments + 1) {
        return;
    }
    const int sequence = name.Sequence();
    LOG_INFO("IsNeedCheckPreDownload: %d, requestTimes: %d, sid: %d", GlobalConfig::IsNeedCheckPreDownload.load(),
             m_requestTimes, sequence);
    if (m_requestTimes <= kHeadSegments) {
        m_headSegmentsSeen += sequence == m_requestTimes - 1 ? 1 : 0;
    } else {
        if (m_headSegmentsSeen == kHeadSegments && sequence > kHeadSegments) {
            GlobalConfig::PreDownloadHeadTsCount = kHeadSegments;
        }
        LOG_INFO("PreDownloadHeadTsCount: %d", GlobalConfig::PreDownloadHeadTsCount.load());
        GlobalConfig::IsNeedCheckPreDownload = false;
    }
    ++m_requestTimes;
}

}  // namespace vexp2p
