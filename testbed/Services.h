#pragma once

#include <optional>
#include <string>

#include "testbed/PunchServer.h"
#include "testbed/TorrentServer.h"
#include "testbed/Tracker.h"

namespace testbed {

// All that engines need to find each other and to check what they trade, at one address.
class Services {
public:
    static constexpr int kPortCount = 8;

    // Takes kPortCount ports from `firstPort` on, or for 0 ports of the system's choosing.
    explicit Services(uint32_t ip = kLoopback, uint16_t firstPort = 0);

    // JSON members, like each stand-in's own.
    std::string Settings() const;

    const Tracker& VodTracker() const { return *m_vodTracker; }
    const Tracker& LiveTracker() const { return m_liveTracker; }
    const PunchServer& Punch() const { return m_punch; }
    TorrentServer& Torrents() { return m_torrents; }

    // Puts a tracker that knows no session in its place. Call it in the network namespace of the construction.
    void RestartVodTracker();

private:
    std::optional<Tracker> m_vodTracker;
    Tracker m_liveTracker;
    PunchServer m_punch;
    TorrentServer m_torrents;
};

}  // namespace testbed
