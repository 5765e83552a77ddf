#pragma once

#include <map>
#include <string>
#include <string_view>

#include "PeerServer/PeerServerListener.h"
#include "publiclib/Mutex.h"

namespace p2p_server {
struct QrySeedResponse;
}

namespace vexp2p {

// Knows who asked for the seeds of which file. Any thread. Its lock, the listener lock, guards the map and is held
// while a listener is called.
class SeedRouter {
public:
    // Replaces the earlier listener of that file.
    void AddListener(const std::string& fileId, PeerServerListener* listener);
    void RemoveListener(const PeerServerListener* listener);

    // Announces a login, once for each file that has a listener.
    void NotifyAllTask();

    // To the file's listener, or else to the host. `body` is the reply as it came.
    void Deliver(const p2p_server::QrySeedResponse& reply, std::string_view body);

private:
    publiclib::Mutex m_lock;
    std::map<std::string, PeerServerListener*> m_listeners GUARDED_BY(m_lock);
};

}  // namespace vexp2p
