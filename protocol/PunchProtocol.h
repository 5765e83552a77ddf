// The punch server's protocol. A datagram is one bare record: vorl::Encode makes it, PeekHead tells which it is and
// vorl::Decode reads it. Addresses travel as dotted text and ports as plain numbers; a user number is the low 32 bits
// of the tracker's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/Wirk.h"

namespace vexp2p::PunchProtocol {

enum class Command : int32_t {
    LoginReq = 0,
    LoginRsp = 1,
    RedirectRsp = 2,
    LogoutReq = 3,
    HeartBeatReq = 5,
    HeartBeatRsp = 6,
    ForwardedRelayReq = 7,  // punch server to target
    ForwardedRelayRsp = 8,
    RelayReq = 11,  // requester to the target's punch server
    RelayRsp = 12,
};

// The command that answers either kind of relay request.
constexpr Command RelayAnswerTo(Command request) {
    return request == Command::ForwardedRelayReq ? Command::ForwardedRelayRsp : Command::RelayRsp;
}

// Anything but Ok is a refusal.
enum class Result : int32_t { Ok = 0, LoginAgain = -2 };

// A datagram whose head has any other marker is rejected.
inline constexpr int32_t kMarker = 0;

inline constexpr uint8_t kHeadTag = 1;

struct PacketHead {
    int32_t marker = kMarker;
    Command command{};
    std::string version{};

    static void Fields(auto& self, auto& field) {
        field.required(1, self.marker);
        field.required(2, self.command);
        field.optional(3, self.version);
    }
};

// Nothing when the datagram has no well-formed head. The marker is the caller's to check.
inline std::optional<PacketHead> PeekHead(std::string_view datagram) {
    return vorl::DecodeField<PacketHead>(datagram, kHeadTag);
}

struct LoginReq {
    PacketHead head{};
    uint32_t uin = 0;

    static void Fields(auto& self, auto& field) {
        field.required(kHeadTag, self.head);
        field.required(2, self.uin);
    }
};

using LogoutReq = LoginReq;

struct HeartBeatReq {
    PacketHead head{};
    uint32_t uin = 0;

    static void Fields(auto& self, auto& field) {
        field.required(kHeadTag, self.head);
        field.required(2, self.uin);
        field.unused(3, uint32_t{}, vorl::kOptional);
        field.unused(4, uint32_t{}, vorl::kOptional);
        field.unused(5, uint32_t{}, vorl::kOptional);
    }
};

struct AddressRsp {
    PacketHead head{};
    Result result = Result::Ok;
    std::string host{};
    int32_t port = 0;

    static void Fields(auto& self, auto& field) {
        field.required(kHeadTag, self.head);
        field.required(2, self.result);
        field.required(3, self.host);
        field.required(4, self.port);
    }
};

using LoginRsp = AddressRsp;      // the engine's public address
using RedirectRsp = AddressRsp;   // the server to log in to instead; the host may be a name
using HeartBeatRsp = AddressRsp;  // the address is not used

struct RelayDataReq {
    PacketHead head{};
    int32_t requestId = 0;  // the requester's channel id
    std::string punchIp{};  // the target's punch server
    int32_t punchPort = 0;
    uint32_t targetUin = 0;
    std::string requesterIp{};  // where the target is to send its hello replies
    int32_t requesterPort = 0;

    static void Fields(auto& self, auto& field) {
        field.required(kHeadTag, self.head);
        field.required(2, self.requestId);
        field.required(3, self.punchIp);
        field.required(4, self.punchPort);
        field.required(5, self.targetUin);
        field.required(6, self.requesterIp);
        field.required(7, self.requesterPort);
    }
};

struct RelayDataRsp {
    PacketHead head{};
    int32_t requestId = 0;
    Result result = Result::Ok;  // Ok: the target is sending hello replies

    static void Fields(auto& self, auto& field) {
        field.required(kHeadTag, self.head);
        field.required(2, self.requestId);
        field.required(3, self.result);
    }
};

}  // namespace vexp2p::PunchProtocol
