#pragma once

#include <string>

#include "Global/Types.h"

namespace vexp2p {

// What a scheduler is built from.
struct TaskParams {
    int id = 0;
    TaskType type = TaskType::Vod;
    std::string p2pKey{};
    std::string urls{};  // playlist URLs of the same content, joined by ";"

    // The key does not identify the content (no video or stream id was found), so another video may have the same one.
    // Such a task takes nothing from peers, serves none and is never announced to a tracker.
    bool isKeyDegenerate = false;
};

}  // namespace vexp2p
