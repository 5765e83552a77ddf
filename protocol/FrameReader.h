#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/VideoPacket.h"

namespace videocomm {

// Collects the bytes of one TCP stream and cuts frames out of them. A plain value, used by one thread. As long as Next
// is called after each Append, it holds no more than one frame and one read.
class FrameReader {
public:
    void Append(std::string_view bytes) { m_pending.append(bytes); }
    void Clear() { m_pending.clear(); }

    // Nothing while more bytes are needed. Otherwise the result of decoding the next frame into `packet`. Bytes that
    // can never become a frame fail at once (BadMarker); after any failure the stream is of no further use.
    std::optional<CVideoPacket::Result> Next(CVideoPacket& packet);

private:
    std::string m_pending;
};

}  // namespace videocomm
