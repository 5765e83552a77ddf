#include "tests/harness/Swarm.h"

#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace harness {

std::string Swarm::ViewerSettings(const std::string& more) const {
    std::string members = more;
    const auto add = [&](const std::string& member) {
        if (more.find(member.substr(0, member.find(':'))) == std::string::npos) {
            members = testbed::JoinSettings({members, member});
        }
    };
    const auto set = [&](std::initializer_list<const char*> names, int value) {
        for (const char* name : names) {
            add(testbed::Setting(name, value));
        }
    };
    // Otherwise a viewer of another swarm that takes over a dead one's UDP port would get its user number too.
    add(R"("GUID":"swarm-)" + std::to_string(getpid()) + '"');
    std::istringstream addresses(Settings());
    for (std::string member; std::getline(addresses, member, ',');) {
        add(member);
    }
    set({"VodEmergencyTimeMin", "VodEmergencyTimeMax", "EmergencyTime", "EmergencyTimeMin", "EmergencyTimeMax"},
        kEmergencySeconds);
    set({"VodSafePlayTimeMin", "VodSafePlayTimeMax", "SafePlayTime", "SafePlayTimeMin", "SafePlayTimeMax"},
        kSafePlaySeconds);
    set({"QuerySeedInterval", "MaxQuerySeedInterval", "ExchangeBitmapInterval", "ReportFileIDInterval", "ZKRInterval",
         "M3u8UpdateInterval"},
        1);
    return testbed::SettingsJson({members});
}

std::string Swarm::Publish(const Clip& clip, const std::string& vid) {
    return Torrents().AddSegments(vid + ".hd.hls", clip.segments).front();
}

// The windows stay short until the torrent is there: an engine asks for it only while a segment is missing, and
// without it has no file id to report.
Viewer::Task Swarm::Seed(Viewer& viewer, const std::string& url, const Clip& clip, const std::string& vid) const {
    Viewer::Task task = viewer.Play(url, vid);
    const auto isKnown = [&] {
        const int64_t uin = viewer.GetPresence().uin;
        return std::ranges::any_of(VodTracker().Sessions(), [&](const testbed::Tracker::Session& session) {
            return session.seed.uin == uin && session.fileIds.contains(vid + ".hd.1");
        });
    };
    const auto holdsAll = [&] {
        const Viewer::Traffic traffic = viewer.GetTraffic(task);
        return traffic.http + traffic.p2p >= clip.Size();
    };
    if (!support::WaitUntil(isKnown, kPatience)) {
        throw std::runtime_error("the tracker has not heard of the seed:\n" + viewer.Log());
    }
    viewer.SetConfig(R"({"VodEmergencyTimeMin":100000, "VodEmergencyTimeMax":100000,
                         "VodSafePlayTimeMin":100000, "VodSafePlayTimeMax":100000})");
    if (!support::WaitUntil(holdsAll, kPatience)) {
        throw std::runtime_error("the seed has not fetched the clip:\n" + viewer.Log());
    }
    return task;
}

}  // namespace harness
