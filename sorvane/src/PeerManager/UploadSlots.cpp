#include "PeerManager/UploadSlots.h"

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"

namespace vexp2p {

bool UploadSlots::Acquire(const std::string& key, int64_t peerId) {
    const publiclib::LeafLocker lock(m_mutex);
    if (IsFull()) {
        return false;
    }
    m_holders.emplace(key, peerId);
    ++GlobalInfo::TotalUploadChannelCount;
    return true;
}

void UploadSlots::Release(const std::string& key, int64_t peerId) {
    const publiclib::LeafLocker lock(m_mutex);
    if (const auto holder = m_holders.find({key, peerId}); holder != m_holders.end()) {
        m_holders.erase(holder);
        --GlobalInfo::TotalUploadChannelCount;
    }
}

bool UploadSlots::IsFull() {
    return GlobalInfo::TotalUploadChannelCount >= GlobalConfig::MaxUploadChannelNum;
}

bool UploadSlots::Admits(const std::string& key, int64_t peerId) const {
    const publiclib::LeafLocker lock(m_mutex);
    return !IsFull() || m_holders.contains({key, peerId});
}

}  // namespace vexp2p
