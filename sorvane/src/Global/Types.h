// The vocabulary that all layers of the engine share.
#pragma once

#include <cstdint>

#include "sorvane.h"

namespace vexp2p {

// The unit of cache offsets, HTTP range rounding and peer requests.
inline constexpr int kPieceSize = 1024;

// Every timer of the engine ticks once a second, so intervals in ticks are seconds.
inline constexpr int kTickMs = 1000;

constexpr int64_t ToMB(int64_t bytes) {
    return bytes >> 20;
}

// Callers may pass any number; one that is not named here makes a task that cannot start.
enum class TaskType : int {
    Vod = VEXP2P_TASK_VOD,
    LoopVideo = VEXP2P_TASK_LOOP_VIDEO,
    Advert = VEXP2P_TASK_ADVERT,
    LoopAdvert = VEXP2P_TASK_LOOP_ADVERT,
    Prepare = VEXP2P_TASK_PREPARE,
    PrepareNext = VEXP2P_TASK_PREPARE_NEXT,
    Live = VEXP2P_TASK_LIVE,
};

constexpr bool IsLoopType(TaskType type) {
    return type == TaskType::LoopVideo || type == TaskType::LoopAdvert;
}

constexpr bool IsPrepareType(TaskType type) {
    return type == TaskType::Prepare || type == TaskType::PrepareNext;
}

// Values from the network may lie outside this list.
enum class eNatType : uint8_t {
    Open = VEXP2P_NAT_OPEN,
    FullCone = VEXP2P_NAT_FULL_CONE,
    RestrictedCone = VEXP2P_NAT_RESTRICTED_CONE,
    PortRestrictedCone = VEXP2P_NAT_PORT_RESTRICTED_CONE,
    Symmetric = VEXP2P_NAT_SYMMETRIC,
    Unknown = VEXP2P_NAT_UNKNOWN,
};

}  // namespace vexp2p
