// The frame of the tracker, torrent and upload-test protocols:
//
//     '&' | total length (u32, big-endian) | version | 10 reserved bytes | videocomm::VideoCommHeader | '('
//
// Over UDP a datagram is one frame; over TCP FrameReader cuts them out of the stream.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/VideoComm.h"

// One frame, to send or as received. A plain value; nothing here throws for bad input.
class CVideoPacket {
public:
    static constexpr uint16_t MIN_PACKET_LEN = 17;
    static constexpr size_t kMaxPacketLen = 0x200000;

    enum class Result : int { Ok = 0, BadSize = -1, BadHeader = -2, BadMarker = -3, LengthMismatch = -4 };

    // What checkPacket answers in place of a length.
    static constexpr int kIncomplete = 0;
    static constexpr int kNotAFrame = -1;

    // The length of the frame at the start of `stream`. It judges a frame only once as many bytes have come as the
    // length field claims, and applies no upper limit.
    static int checkPacket(std::string_view stream);

    // Whether the first bytes of a stream already rule out a frame that decode could take.
    static bool isBadStart(std::string_view stream);

    // A body of more than kMaxPacketLen bytes is replaced by an empty one.
    void setBody(std::string body);

    // Ok, BadSize or BadHeader. `frame` is empty after a failure.
    Result encode(std::string& frame) const;

    // `frame` must be exactly one frame. The header is to be used only after Ok.
    Result decode(std::string_view frame);

    videocomm::VideoCommHeader header;

private:
    // Neither is checked; a decoded packet encodes them again as they came.
    uint8_t m_version = 1;
    std::array<char, 10> m_reserved{};
};

namespace videocomm {

// The frame that carries `body`; nothing when it would be too long.
template <vorl::Record T>
std::optional<std::string> BuildFrame(const HBasicInfo& basic, const T& body, std::vector<HLoginToken> tokens = {}) {
    CVideoPacket packet;
    packet.header.basic = basic;
    packet.header.tokens = std::move(tokens);
    packet.setBody(vorl::Encode(body));
    std::string frame;
    if (packet.encode(frame) != CVideoPacket::Result::Ok) {
        return std::nullopt;
    }
    return frame;
}

// The header of a well-formed frame; vorl::Decode reads its body.
std::optional<VideoCommHeader> ParseFrame(std::string_view frame);

}  // namespace videocomm
