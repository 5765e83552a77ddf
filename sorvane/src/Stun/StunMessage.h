// The messages of RFC 3489, as far as a NAT-type test needs them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "publiclib/Socket.h"

namespace vexp2p::stun {

using StunAddress4 = publiclib::Endpoint;
using TransactionId = std::array<uint8_t, 16>;

enum class MessageType : uint16_t { BindingRequest = 0x0001, BindingResponse = 0x0101 };

// Where the server is asked to answer from.
enum ChangeFlags : uint32_t { kNoChange = 0, kChangePort = 0x2, kChangeIp = 0x4 };

struct StunMessage {
    MessageType type = MessageType::BindingRequest;
    TransactionId id{};
    std::optional<StunAddress4> mappedAddress{};
    std::optional<uint32_t> changeRequest{};
    std::optional<StunAddress4> changedAddress{};
};

// A binding request with a random id whose first byte is `testNumber`.
StunMessage stunBuildReqSimple(ChangeFlags change, uint8_t testNumber);

std::string stunEncodeMessage(const StunMessage& message);

// False when the datagram is malformed; `message` then holds what stood before the fault.
bool stunParseMessage(std::string_view datagram, StunMessage& message);

// 16384 to 32767.
uint16_t stunRandomPort();

}  // namespace vexp2p::stun
