#pragma once

#include <chrono>
#include <string>

#include "testbed/Services.h"
#include "tests/harness/Ffmpeg.h"
#include "tests/harness/Viewer.h"

namespace harness {

// The peer network's services, and settings with which viewers trade within seconds instead of minutes.
class Swarm : public testbed::Services {
public:
    // The time windows in those settings, for video on demand and live alike. They do not adapt.
    static constexpr int kEmergencySeconds = 4;
    static constexpr int kSafePlaySeconds = 12;

    // Ample for any step of a trade, on a loaded machine.
    static constexpr std::chrono::seconds kPatience{90};

    // A live URL needs this query for its viewers to use peers.
    static constexpr const char* kLiveQuery = "?TREVALIS=1";

    explicit Swarm(uint32_t ip = support::kLoopback) : Services(ip) {}

    // For a Viewer. `more` is further JSON members, which win over these. SettingsJson({Settings()}) would leave the
    // engine's own timing.
    std::string ViewerSettings(const std::string& more = "") const;

    // Lets viewers that play the clip as `vid` trade it. Answers the file id that they report to the tracker.
    std::string Publish(const Clip& clip, const std::string& vid = "clip");

    // Makes a viewer with ViewerSettings() fetch a published clip, and waits until it holds all of it and the tracker
    // knows. Throws when that does not come about. It has no player, so it keeps the clip and is never busy.
    Viewer::Task Seed(Viewer& viewer, const std::string& url, const Clip& clip, const std::string& vid = "clip") const;
};

}  // namespace harness
