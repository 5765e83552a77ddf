#include "testbed/Services.h"

namespace testbed {
namespace {

uint16_t Port(uint16_t first, int offset) {
    return static_cast<uint16_t>(first != 0 ? first + offset : 0);
}

Tracker::Ports VodPorts(uint16_t first) {
    return {Port(first, 0), Port(first, 1), Port(first, 2), Port(first, 3), Port(first, 4)};
}

}  // namespace

Services::Services(uint32_t ip, uint16_t firstPort)
    : m_vodTracker(Tracker::Options{.ip = ip, .ports = VodPorts(firstPort)}),
      m_liveTracker({.kind = Tracker::Kind::Live, .ip = ip, .ports = {.login = Port(firstPort, 5)}}),
      m_punch({ip, Port(firstPort, 6)}),
      m_torrents({ip, Port(firstPort, 7)}) {}

std::string Services::Settings() const {
    return JoinSettings(
        {m_vodTracker->Settings(), m_liveTracker.Settings(), m_punch.Settings(), m_torrents.Settings()});
}

void Services::RestartVodTracker() {
    const Tracker::Options options = m_vodTracker->BoundOptions();
    m_vodTracker.emplace(options);
}

}  // namespace testbed
