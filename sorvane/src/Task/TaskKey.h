#pragma once

#include <string>

namespace vexp2p {

// What a task fetches, by the name that peers and the tracker know it under.
struct TaskKey {
    std::string p2pKey{};

    // No video or stream id was found, so other videos have the same key.
    bool isDegenerate = false;

    // For a key that is only a playlist's file name: the directory on the server. Many streams are called "index".
    std::string directory{};

    // Whether a task for `other` would play the same video.
    bool IsSameContent(const TaskKey& other) const {
        return !isDegenerate && !other.isDegenerate && p2pKey == other.p2pKey && directory == other.directory;
    }
};

}  // namespace vexp2p
