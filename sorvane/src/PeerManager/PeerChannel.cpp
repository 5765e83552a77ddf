#include "PeerManager/PeerChannel.h"

#include <atomic>
#include <utility>

#include "Utils/Logger.h"
#include "publiclib/Numbers.h"
#include "publiclib/Tick.h"

namespace vexp2p {

using publiclib::Locker;

namespace {

int NextChannelID() {
    static std::atomic<uint32_t> last = 0;
    const uint32_t id = ++last;
    return static_cast<int>(id != 0 ? id : ++last);
}

}  // namespace

PeerChannel::PeerChannel(int64_t ownPeerId, std::string key, tagSeedInfo seed, int remoteChannelId)
    : m_id(NextChannelID()),
      m_ownPeerId(ownPeerId),
      m_key(std::move(key)),
      m_seed(std::move(seed)),
      m_remoteChannelId(remoteChannelId),
      m_outer(m_seed.outer) {}

PeerChannel::~PeerChannel() {
    Send(Make<PeerProtocol::ByeReq>(m_id));
    Send(Make<PeerProtocol::ByeRsp>(m_remoteChannelId));
}

tagSeedInfo PeerChannel::GetSeed() const {
    const Locker lock(m_mutex);
    tagSeedInfo seed = m_seed;
    seed.outer = m_outer;
    return seed;
}

PeerChannel::State PeerChannel::GetState() const {
    const Locker lock(m_mutex);
    return m_state;
}

void PeerChannel::ParseProtocol(const PeerMessage& message) {
    try {
        if (!OnMessage(message)) {
            LOG_ERROR("PeerChannel::ParseProtocol, recv unknown cmd, cmd = %d",
                      static_cast<int>(message.Head().command));
        }
    } catch (const vorl::WirkException&) {
        LOG_ERROR("wirk decode failed !!!");
    }
}

publiclib::Endpoint PeerChannel::GetAddress() const {
    const Locker lock(m_mutex);
    return m_outer;
}

void PeerChannel::SetState(State state) {
    const Locker lock(m_mutex);
    m_state = state;
}

bool PeerChannel::IsOlderThan(uint64_t time, int seconds) {
    return publiclib::Tick::ElapsedMS(time) > int64_t{seconds} * publiclib::kMsPerSecond;
}

}  // namespace vexp2p
