// What peers say to each other. A datagram is one bare record: vorl::Encode makes it, PeekHead tells which it is and
// vorl::Decode reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Wirk.h"

namespace PeerProtocol {

// 0 and 7 to 12 are never sent.
enum class Command : int32_t {
    HelloReq = 1,
    HelloRsp = 2,
    BitmapReq = 3,
    BitmapRsp = 4,
    DataReq = 5,
    DataRsp = 6,
    ByeReq = 13,
    ByeRsp = 14,
};

// A datagram whose head has any other marker is not a peer message.
inline constexpr int32_t kMarker = 1;

inline constexpr uint8_t kHeadTag = 1;

struct PacketHead {
    int32_t marker = kMarker;
    Command command{};
    std::string version{};
    int32_t platform = 0;
    int32_t channelId = 0;  // a request carries the sender's, a reply that of the request
    int64_t peerId = 0;     // the sender's user number; 0 in the dispatcher's refusal
    std::string key{};      // the channel's resource key

    static void Fields(auto& self, auto& field) {
        field.required(1, self.marker);
        field.required(2, self.command);
        field.required(3, self.version);
        field.required(4, self.platform);
        field.required(5, self.channelId);
        field.required(6, self.peerId);
        field.optional(7, self.key);
    }
};

// Nothing when the datagram has no well-formed head. The marker is the caller's to check.
inline std::optional<PacketHead> PeekHead(std::string_view datagram) {
    return vorl::DecodeField<PacketHead>(datagram, kHeadTag);
}

// The receiver needs only the head.
struct HelloReq {
    static constexpr Command kCommand = Command::HelloReq;

    PacketHead head{};
    std::string key{};

    static void Fields(auto& self, auto& field) {
        field.required(kHeadTag, self.head);
        field.unused(2, int64_t{}, vorl::kOptional);
        field.optional(3, self.key);
        field.unused(4, int32_t{}, vorl::kOptional);
    }
};

// Anything but Accepted is a refusal.
enum class HelloResult : int32_t { Accepted = 0, Refused = 1 };

struct HelloRsp {
    static constexpr Command kCommand = Command::HelloRsp;

    PacketHead head{};
    int64_t requesterId = 0;  // set only in the dispatcher's refusal
    std::string key{};
    HelloResult result = HelloResult::Accepted;

    static void Fields(auto& self, auto& field) {
        field.required(kHeadTag, self.head);
        field.required(2, self.requesterId);
        field.required(3, self.key);
        field.unused(4, int32_t{}, vorl::kRequired);
        field.optional(5, self.result);
    }
};

struct BitmapReq {
    static constexpr Command kCommand = Command::BitmapReq;

    PacketHead head{};
    std::string key{};
    int32_t firstSequence = 0;
    int32_t count = 0;

    static void Fields(auto& self, auto& field) {
        field.required(kHeadTag, self.head);
        field.required(2, self.key);
        field.optional(3, self.firstSequence);
        field.optional(4, self.count);
    }
};

struct ClipBitmapInfo {
    int32_t sequence = 0;
    int32_t fileSize = 0;           // 0 when unknown
    std::vector<uint32_t> words{};  // the finished blocks, as publiclib::bitset::words gives them

    static void Fields(auto& self, auto& field) {
        field.required(1, self.sequence);
        field.required(2, self.fileSize);
        field.required(3, self.words);
    }
};

enum class BitmapResult : int32_t { Ok = 0, NothingToList = -1 };

struct BitmapRsp {
    static constexpr Command kCommand = Command::BitmapRsp;

    PacketHead head{};
    BitmapResult result = BitmapResult::Ok;
    std::string key{};
    int32_t firstSequence = 0;  // -1 with NothingToList
    int32_t count = 0;
    std::vector<uint32_t> firstWords{};   // the first 32 blocks of each segment; older peers send only these
    std::vector<ClipBitmapInfo> clips{};  // the same segments in full

    static void Fields(auto& self, auto& field) {
        field.required(kHeadTag, self.head);
        field.required(2, self.result);
        field.required(3, self.key);
        field.required(4, self.firstSequence);
        field.required(5, self.count);
        field.required(6, self.firstWords);
        field.optional(7, self.clips);
    }
};

struct DataReq {
    static constexpr Command kCommand = Command::DataReq;

    PacketHead head{};
    std::string key{};
    int32_t sequence = 0;
    int32_t firstPiece = 0;
    int32_t count = 0;

    static void Fields(auto& self, auto& field) {
        field.required(kHeadTag, self.head);
        field.required(2, self.key);
        field.required(3, self.sequence);
        field.required(4, self.firstPiece);
        field.required(5, self.count);
    }
};

enum class DataResult : int32_t {
    Ok = 0,
    Busy = 1,
    Unreadable = 2,  // the one failure that names its sequence and piece
    Mismatch = 3,    // of the key or the peer
};

// One piece. With any result but Ok the sender leaves fileSize, length and checkWord 0 and sends one zero byte.
struct DataRsp {
    static constexpr Command kCommand = Command::DataRsp;

    PacketHead head{};
    DataResult result = DataResult::Ok;
    std::string key{};
    int32_t sequence = 0;
    int32_t piece = 0;
    int32_t fileSize = 0;
    int32_t length = 0;  // as the sender claims it; decoding does not compare it with `data`
    vorl::ByteArray data{};
    uint32_t checkWord = 0;  // of the block that holds the piece

    static void Fields(auto& self, auto& field) {
        field.required(kHeadTag, self.head);
        field.required(2, self.result);
        field.required(3, self.key);
        field.required(4, self.sequence);
        field.required(5, self.piece);
        field.required(6, self.fileSize);
        field.required(7, self.length);
        field.required(8, self.data);
        field.optional(9, self.checkWord);
    }
};

// The receiver needs only the head.
template <Command kByeCommand>
struct Bye {
    static constexpr Command kCommand = kByeCommand;

    PacketHead head{};

    static void Fields(auto& self, auto& field) {
        field.required(kHeadTag, self.head);
        field.unused(2, int32_t{}, vorl::kOptional);
    }
};

using ByeReq = Bye<Command::ByeReq>;
using ByeRsp = Bye<Command::ByeRsp>;

}  // namespace PeerProtocol
