#include "Task/Scheduler/SchedulerFactory.h"

#include "Cache/LiveCacheManager.h"
#include "Cache/VodCacheManager.h"
#include "Config/GlobalConfig.h"
#include "Task/Scheduler/HLSLiveScheduler.h"
#include "Task/Scheduler/HLSVodScheduler.h"
#include "Utils/Utils.h"

namespace vexp2p {
namespace {

// In the URL of a live stream whose playlists carry the sizes and check codes that peers need.
constexpr const char* kPeerMarker = "TREVALIS=1";

}  // namespace

std::unique_ptr<CacheManager> CreateCacheManager(const TaskParams& params) {
    if (params.type == TaskType::Live) {
        return std::make_unique<LiveCacheManager>(params.p2pKey);
    }
    if (params.type >= TaskType::Vod && params.type <= TaskType::PrepareNext) {
        return std::make_unique<VodCacheManager>(params.p2pKey);
    }
    return nullptr;
}

std::unique_ptr<IScheduler> CreateScheduler(const TaskParams& params, CacheManager& cache) {
    if (params.type != TaskType::Live) {
        return std::make_unique<HLSVodScheduler>(params, cache);
    }
    const bool hasPeerMarker = Utils::stristr(params.urls.c_str(), kPeerMarker) != nullptr;
    if (hasPeerMarker && GlobalConfig::LiveP2PEnable && !params.isKeyDegenerate) {
        return std::make_unique<HLSLiveScheduler>(params, cache);
    }
    return std::make_unique<HLSLiveHttpScheduler>(params, cache, hasPeerMarker);
}

}  // namespace vexp2p
