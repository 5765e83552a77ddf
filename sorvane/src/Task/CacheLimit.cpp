#include "Task/CacheLimit.h"

#include <algorithm>

#include "Config/GlobalConfig.h"
#include "publiclib/Numbers.h"

namespace vexp2p {

using publiclib::Saturate;

CacheLimitStep NextCacheLimit(int limitMB, int64_t availableMB, bool isTvInBackground) {
    using Kind = CacheLimitStep::Kind;
    const int64_t step = int64_t{limitMB} * GlobalConfig::MemoryExtendFactor / 100;
    const int larger = Saturate(limitMB + step);
    const CacheLimitStep keep{Kind::Keep, limitMB};
    const CacheLimitStep reduce{Kind::Reduce, std::max(Saturate(limitMB - step), GlobalConfig::MinUseMemoryMB.load())};

    if (isTvInBackground) {
        return availableMB <= GlobalConfig::MemoryReduceSizeInBackMB ? reduce : keep;
    }
    if (availableMB >= GlobalConfig::MemoryExtendSizeMB) {
        return {Kind::Extend, std::min(larger, GlobalConfig::MaxUseMemoryMB.load())};
    }
    if (availableMB < GlobalConfig::MemoryReduceSizeMB) {
        return reduce;
    }
    return limitMB < GlobalConfig::MemoryEmergencySizeMB ? CacheLimitStep{Kind::ExtendToEmergencySize, larger} : keep;
}

int BackgroundCacheLimit(int limitMB) {
    return limitMB / AsDivisor(GlobalConfig::TVBackMemoryReduceFactor);
}

int ForegroundCacheLimit(int limitMB) {
    return Saturate(int64_t{limitMB} * AsDivisor(GlobalConfig::TVBackMemoryReduceFactor));
}

}  // namespace vexp2p
