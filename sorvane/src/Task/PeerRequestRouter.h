#pragma once

#include <map>
#include <string>
#include <string_view>

#include "publiclib/Mutex.h"
#include "publiclib/Socket.h"

namespace vexp2p {

class IScheduler;

// Takes peers' requests from the UDP thread to the scheduler of their resource key. The UDP thread must not wait for
// the task manager, whose holder may be waiting for it in turn, so the table has a lock of its own. Only leaf locks
// are taken under it.
class PeerRequestRouter {
public:
    void Add(const std::string& key, IScheduler& scheduler);

    // No request reaches `scheduler` once this has returned.
    void Remove(const IScheduler& scheduler);

    // The oldest scheduler of that key gets it; without one it is dropped.
    void OnPeerReq(const std::string& key, std::string_view datagram, publiclib::Endpoint from);

private:
    publiclib::LeafMutex m_mutex;
    std::multimap<std::string, IScheduler*> m_schedulers GUARDED_BY(m_mutex);
};

}  // namespace vexp2p
