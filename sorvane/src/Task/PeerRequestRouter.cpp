#include "Task/PeerRequestRouter.h"

#include "Task/Scheduler/IScheduler.h"

namespace vexp2p {

void PeerRequestRouter::Add(const std::string& key, IScheduler& scheduler) {
    const publiclib::LeafLocker lock(m_mutex);
    m_schedulers.emplace(key, &scheduler);
}

void PeerRequestRouter::Remove(const IScheduler& scheduler) {
    const publiclib::LeafLocker lock(m_mutex);
    std::erase_if(m_schedulers, [&](const auto& entry) { return entry.second == &scheduler; });
}

void PeerRequestRouter::OnPeerReq(const std::string& key, std::string_view datagram, publiclib::Endpoint from) {
    const publiclib::LeafLocker lock(m_mutex);
    if (const auto entry = m_schedulers.lower_bound(key); entry != m_schedulers.end() && entry->first == key) {
        entry->second->OnPeerReq(datagram, from);
    }
}

}  // namespace vexp2p
