/*
 * Builds and checks frames, and finds where one ends in a stream. isBadStart and checkPacket judge
 * a stream by its prefix and markers alone, without decoding the header; decode then takes exactly
 * one frame and checks it in full. encode and decode share one size test, so they agree on which
 * lengths are allowed.
 */
#include "protocol/VideoPacket.h"

#include <climits>

namespace {

constexpr char kStartByte = '&';
constexpr char kEndByte = '(';

// The start byte and the length field.
constexpr size_t kPrefixSize = 1 + sizeof(uint32_t);

// `frame` holds kPrefixSize bytes at least.
uint32_t ClaimedLength(std::string_view frame) {
    return vorl::BufferReader(frame.substr(1)).readNumber<uint32_t>();
}

// The minimum of 17 is the start byte, 4 length bytes, the version, 10 reserved bytes and the end
// byte, which leaves nothing for the header record.
bool IsFrameSize(size_t size) {
    return size >= CVideoPacket::MIN_PACKET_LEN && size <= CVideoPacket::kMaxPacketLen;
}

bool HasMarkers(std::string_view frame) {
    return frame.front() == kStartByte && frame.back() == kEndByte;
}

}  // namespace

int CVideoPacket::checkPacket(std::string_view stream) {
    if (stream.size() < kPrefixSize) {
        return kIncomplete;
    }
    const uint32_t length = ClaimedLength(stream);
    if (length > stream.size()) {
        return kIncomplete;
    }
    // The minimum must be tested before HasMarkers, which needs a non-empty view. The INT_MAX test
    // keeps the cast below from giving a negative number, which would read as kNotAFrame.
    if (length < MIN_PACKET_LEN || length > INT_MAX || !HasMarkers(stream.substr(0, length))) {
        return kNotAFrame;
    }
    return static_cast<int>(length);
}

// Unlike checkPacket it need not wait for the whole frame: one wrong first byte is enough, and a
// claim of 3 MB is refused after five bytes.
bool CVideoPacket::isBadStart(std::string_view stream) {
    return (!stream.empty() && stream.front() != kStartByte) ||
           (stream.size() >= kPrefixSize && !IsFrameSize(ClaimedLength(stream)));
}

void CVideoPacket::setBody(std::string body) {
    header.body = body.size() > kMaxPacketLen ? std::string() : std::move(body);
}

CVideoPacket::Result CVideoPacket::encode(std::string& frame) const {
    frame.clear();
    const std::string encoded = vorl::Encode(header);
    if (encoded.empty()) {
        return Result::BadHeader;
    }
    const size_t length = encoded.size() + MIN_PACKET_LEN;
    if (!IsFrameSize(length)) {
        return Result::BadSize;
    }
    vorl::BufferWriter out;
    out.writeNumber(kStartByte);
    out.writeNumber(static_cast<uint32_t>(length));
    out.writeNumber(m_version);
    out.writeBuf({m_reserved.data(), m_reserved.size()});
    out.writeBuf(encoded);
    out.writeNumber(kEndByte);
    frame = out.take();
    return Result::Ok;
}

CVideoPacket::Result CVideoPacket::decode(std::string_view frame) {
    // The reads below rely on this test: the prefix is there, and subtracting MIN_PACKET_LEN
    // cannot wrap. A 100-byte frame leaves 83 bytes for the header.
    if (!IsFrameSize(frame.size())) {
        return Result::BadSize;
    }
    if (ClaimedLength(frame) != frame.size()) {
        return Result::LengthMismatch;
    }
    vorl::BufferReader in(frame.substr(kPrefixSize));
    m_version = in.readNumber<uint8_t>();
    in.readBuf(m_reserved.size()).copy(m_reserved.data(), m_reserved.size());
    auto decoded = vorl::Decode<videocomm::VideoCommHeader>(in.readBuf(frame.size() - MIN_PACKET_LEN));
    if (!decoded) {
        return Result::BadHeader;
    }
    header = std::move(*decoded);
    return HasMarkers(frame) ? Result::Ok : Result::BadMarker;
}

std::optional<videocomm::VideoCommHeader> videocomm::ParseFrame(std::string_view frame) {
    CVideoPacket packet;
    if (packet.decode(frame) != CVideoPacket::Result::Ok) {
        return std::nullopt;
    }
    return std::move(packet.header);
}
