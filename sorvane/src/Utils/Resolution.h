#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Utils/DNS.h"
#include "publiclib/Singleton.h"
#include "publiclib/Tick.h"

namespace vexp2p {

// A host name's address and the time it took to find: at most Dns::kTimeoutMs for each step of the lookup, and nothing
// at once for a name that failed a moment ago. Resolve before taking the TCP layer's lock where you can, because every
// other socket stands still while it is held.
struct Resolution {
    std::optional<uint32_t> ip;
    int elapsedMs = 0;

    static Resolution Of(const std::string& host) {
        const uint64_t start = publiclib::Tick::GetUpTimeMS();
        const std::optional<uint32_t> ip = publiclib::GetInstance<Dns>()->Domain2IP(host);
        return {ip, publiclib::Tick::ElapsedMS(start)};
    }
};

}  // namespace vexp2p
