// How the cache limit, VodMaxCacheSizeMB, follows the device's free memory. The rules read the settings and write none.
#pragma once

#include <cstdint>

namespace vexp2p {

struct CacheLimitStep {
    enum class Kind { Keep, Extend, ExtendToEmergencySize, Reduce };

    Kind kind = Kind::Keep;
    int limitMB = 0;

    bool operator==(const CacheLimitStep&) const = default;
};

CacheLimitStep NextCacheLimit(int limitMB, int64_t availableMB, bool isTvInBackground);

// The limit of a TV that leaves the screen, and of one that comes back.
int BackgroundCacheLimit(int limitMB);
int ForegroundCacheLimit(int limitMB);

}  // namespace vexp2p
