#include "protocol/FrameReader.h"

namespace videocomm {

std::optional<CVideoPacket::Result> FrameReader::Next(CVideoPacket& packet) {
    const int length = CVideoPacket::checkPacket(m_pending);
    if (length == CVideoPacket::kNotAFrame || CVideoPacket::isBadStart(m_pending)) {
        return CVideoPacket::Result::BadMarker;
    }
    if (length == CVideoPacket::kIncomplete) {
        return std::nullopt;
    }
    const auto size = static_cast<size_t>(length);
    const CVideoPacket::Result result = packet.decode(std::string_view(m_pending).substr(0, size));
    m_pending.erase(0, size);
    return result;
}

}  // namespace videocomm
