// What the engine pushes to a debugging tool. On the TCP link each PieceInfo follows its length, a 4-byte integer in
// the device's own byte order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/Wirk.h"

namespace DebugInfo {

// One segment.
struct BitmapInfo {
    std::string name{};  // the sequence number in decimal
    int32_t fileSize = 0;
    float duration = 0;             // seconds
    vorl::ByteArray pieceStates{};  // vexp2p::PieceState values
    bool isRead = false;

    static void Fields(auto& self, auto& field) {
        field.required(1, self.name);
        field.required(2, self.fileSize);
        field.required(3, self.duration);
        field.required(4, self.pieceStates);
        field.required(5, self.isRead);
    }
};

// The same in every push.
struct PacketHead {
    static void Fields(auto& /*self*/, auto& field) {
        field.unused(1, int32_t{0}, vorl::kRequired);
        field.unused(2, int32_t{1}, vorl::kRequired);
    }
};

struct PieceInfo {
    std::string text{};  // a picture of the task
    std::vector<BitmapInfo> segments{};

    static void Fields(auto& self, auto& field) {
        field.unused(1, PacketHead{}, vorl::kRequired);
        field.required(2, self.text);
        field.required(3, self.segments);
    }
};

}  // namespace DebugInfo
