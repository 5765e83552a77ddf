/*
 * Answers what a task's logs, reports and peer decisions ask about it, with the play id copied
 * under the lock so that callers never hold a reference to it.
 */
#include "Task/Cdn/TaskProfile.h"

#include "Config/GlobalConfig.h"

namespace vexp2p {

std::string TaskProfile::PlayID() const {
    const publiclib::LeafLocker lock(m_mutex);
    return m_playId;
}

void TaskProfile::SetPlayID(std::string_view playId) {
    const publiclib::LeafLocker lock(m_mutex);
    m_playId = playId;
}

// The order matters: a degenerate key overrules every switch, and a charged task follows its own
// switch whatever its type.
bool TaskProfile::IsP2PEnable() const {
    if (m_isKeyDegenerate) {
        return false;
    }
    if (m_isCharge) {
        return GlobalConfig::ChargeP2PEnable;
    }
    switch (Type()) {
        case TaskType::Vod:
            return GlobalConfig::VodP2PEnable;
        case TaskType::LoopVideo:
        case TaskType::LoopAdvert:
            return GlobalConfig::LoopP2PEnable;
        case TaskType::Advert:
            return GlobalConfig::AdvP2PEnable;
        case TaskType::Prepare:
        case TaskType::PrepareNext:
            return GlobalConfig::PrepareP2PEnable;
        case TaskType::Live:
            return GlobalConfig::LiveP2PEnable;
    }
    return false;
}

Reportor::TaskQuality TaskProfile::NewQuality() const {
    return {.keyID = m_key, .playID = PlayID(), .taskType = Type()};
}

// "abc.def.1" gives "abc"; a key without a "." comes back whole, as substr cuts npos to the
// length.
std::string GetVid(std::string_view p2pKey) {
    return std::string(p2pKey.substr(0, p2pKey.find('.')));
}

}  // namespace vexp2p
