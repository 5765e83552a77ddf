#include "PeerServer/SeedRouter.h"

#include <cstddef>
#include <vector>

#include "Global/GlobalInfo.h"
#include "protocol/TrackerProtocol.h"
#include "publiclib/Text.h"
#include "sorvane.h"

namespace vexp2p {
namespace {

using publiclib::Locker;

// Hosts are compiled against this layout, on 32 and 64 bits alike.
static_assert(sizeof(tagHostSeedInfo) == 40);
static_assert(offsetof(tagHostSeedInfo, platform) == 0 && offsetof(tagHostSeedInfo, natType) == 2);
static_assert(offsetof(tagHostSeedInfo, innerIp) == 4 && offsetof(tagHostSeedInfo, innerPort) == 8);
static_assert(offsetof(tagHostSeedInfo, outerIp) == 12 && offsetof(tagHostSeedInfo, outerPort) == 16);
static_assert(offsetof(tagHostSeedInfo, punchIp) == 20 && offsetof(tagHostSeedInfo, punchPort) == 24);
static_assert(offsetof(tagHostSeedInfo, uin) == 32);

void HandToHost(const p2p_server::QrySeedResponse& reply) {
    if (reply.list.seeds.empty()) {
        return;
    }
    std::vector<tagHostSeedInfo> seeds;
    seeds.reserve(reply.list.seeds.size());
    for (const p2p_server::SeedInfo& seed : reply.list.seeds) {
        seeds.push_back({.platform = seed.number,
                         .natType = static_cast<uint8_t>(seed.natType),
                         .innerIp = seed.inner.ip,
                         .innerPort = seed.inner.port,
                         .outerIp = seed.outer.ip,
                         .outerPort = seed.outer.port,
                         .punchIp = seed.punch.ip,
                         .punchPort = seed.punch.port,
                         .padding = {},
                         .uin = seed.uin});
    }
    const auto fileId = static_cast<unsigned>(publiclib::ToInt64(reply.fileId));
    const int count = static_cast<int>(seeds.size());
    GlobalInfo::QuerySeedCallback(fileId, count, seeds.data(), count);
}

}  // namespace

void SeedRouter::AddListener(const std::string& fileId, PeerServerListener* listener) {
    const Locker lock(m_lock);
    m_listeners[fileId] = listener;
}

void SeedRouter::RemoveListener(const PeerServerListener* listener) {
    const Locker lock(m_lock);
    std::erase_if(m_listeners, [listener](const auto& entry) { return entry.second == listener; });
}

void SeedRouter::NotifyAllTask() {
    const Locker lock(m_lock);
    // A listener may change the map, so the walk goes by key.
    for (auto entry = m_listeners.begin(); entry != m_listeners.end();) {
        const std::string fileId = entry->first;
        entry->second->OnPeerServerLoginOK();
        entry = m_listeners.upper_bound(fileId);
    }
}

void SeedRouter::Deliver(const p2p_server::QrySeedResponse& reply, std::string_view body) {
    {
        const Locker lock(m_lock);
        if (const auto entry = m_listeners.find(reply.fileId); entry != m_listeners.end()) {
            entry->second->OnQuerySeedRsp(static_cast<int>(reply.result), body);
            return;
        }
    }
    HandToHost(reply);
}

}  // namespace vexp2p
