// The tracker's protocol: each record is the body of one CVideoPacket frame in one datagram.
// Addresses are held in host order, as everywhere; the field lists swap them on their way to and from the wire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/VideoComm.h"
#include "publiclib/Socket.h"

namespace p2p_server {

// The codec for addresses and ports, which travel with their bytes reversed: 1.2.3.4 as 0x04030201.
struct Swapped {
    static uint32_t ToWire(uint32_t ip) { return __builtin_bswap32(ip); }
    static uint16_t ToWire(uint16_t port) { return __builtin_bswap16(port); }

    template <class T>
    static T FromWire(T wire) {
        return ToWire(wire);
    }
};

// Any other value is a failure.
enum class Result : uint32_t { Ok = 0, Redirect = 302, SessionInvalid = 10003 };

struct StVersion {
    std::string text{};

    static void Fields(auto& self, auto& field) { field.required(0, self.text); }
};

struct LoginRequest {
    static constexpr auto kCommand = videocomm::Command::TrackerLogin;

    StVersion version{};
    std::string guid{};
    publiclib::Endpoint local{};

    static void Fields(auto& self, auto& field) {
        field.required(0, self.version);
        field.required(1, self.guid);
        field.unused(2, std::string{}, vorl::kOptional);
        field.unused(3, uint8_t{}, vorl::kOptional);
        field.required(4, self.local.ip, Swapped{});
        field.required(5, self.local.port, Swapped{});
    }
};

// Settings that the tracker gives; 0 keeps the engine's own.
struct StP2PCnf {
    uint16_t heartbeatInterval = 0;  // seconds
    uint16_t maxMissedHeartbeats = 0;

    static void Fields(auto& self, auto& field) {
        field.required(0, self.heartbeatInterval);
        field.required(1, self.maxMissedHeartbeats);
        field.unused(2, uint16_t{}, vorl::kRequired);
    }
};

struct StPSSvrInfo {
    publiclib::Endpoint address{};

    static void Fields(auto& self, auto& field) {
        field.required(0, self.address.ip, Swapped{});
        field.required(1, self.address.port, Swapped{});
    }
};

struct StPSRedirectInfo {
    std::vector<StPSSvrInfo> loginServers{};  // to be tried in order
    std::vector<StPSSvrInfo> queryServers{};

    static void Fields(auto& self, auto& field) {
        field.required(0, self.loginServers);
        field.required(1, self.queryServers);
    }
};

struct LoginResponse {
    Result result = Result::Ok;
    int64_t uin = 0;
    std::string key{};
    StP2PCnf settings{};
    StPSRedirectInfo redirect{};
    publiclib::Endpoint outer{};  // the engine's public address, as the tracker sees it

    static void Fields(auto& self, auto& field) {
        field.required(0, self.result);
        field.optional(1, self.uin);
        field.optional(2, self.key);
        field.optional(3, self.settings);
        field.optional(4, self.redirect);
        field.optional(5, self.outer.ip, Swapped{});
        field.optional(6, self.outer.port, Swapped{});
        field.unused(7, int64_t{}, vorl::kOptional);
    }
};

// Its reply is not decoded.
struct LogoutRequest {
    static constexpr auto kCommand = videocomm::Command::TrackerLogout;

    StVersion version{};

    static void Fields(auto& self, auto& field) { field.required(0, self.version); }
};

struct HeartBeatRequest {
    static constexpr auto kCommand = videocomm::Command::TrackerHeartBeat;

    StVersion version{};
    uint8_t natType = 0;          // a vexp2p::eNatType
    publiclib::Endpoint punch{};  // the punch server in use; its ip is 0 until resolved
    publiclib::Endpoint local{};
    uint32_t platform = 0;
    bool isPlaying = true;

    // There is no tag 10.
    static void Fields(auto& self, auto& field) {
        field.required(0, self.version);
        vorl::UnusedRun(field, 1, 2, uint32_t{}, vorl::kOptional);
        vorl::UnusedRun(field, 3, 4, uint16_t{}, vorl::kOptional);
        field.required(5, self.natType);
        field.unused(6, int8_t{}, vorl::kOptional);
        field.required(7, self.punch.ip, Swapped{});
        field.required(8, self.punch.port, Swapped{});
        field.unused(9, std::string{}, vorl::kOptional);
        field.required(11, self.local.ip, Swapped{});
        field.required(12, self.local.port, Swapped{});
        field.unused(13, uint32_t{}, vorl::kOptional);
        field.unused(14, uint16_t{}, vorl::kOptional);
        field.unused(15, uint8_t{1}, vorl::kOptional);
        field.unused(16, int64_t{}, vorl::kOptional);
        vorl::UnusedRun(field, 17, 23, uint32_t{}, vorl::kOptional);
        vorl::UnusedRun(field, 24, 27, int64_t{}, vorl::kOptional);
        vorl::UnusedRun(field, 28, 34, uint32_t{}, vorl::kOptional);
        field.optional(35, self.platform);
        field.unused(36, int64_t{}, vorl::kOptional);
        field.optional(37, self.isPlaying);
    }
};

struct HeartBeatResponse {
    Result result = Result::Ok;

    static void Fields(auto& self, auto& field) {
        field.required(0, self.result);
        vorl::UnusedRun(field, 1, 2, int8_t{}, vorl::kOptional);
    }
};

struct ReportFileInfo {
    std::string fileId{};

    static void Fields(auto& self, auto& field) {
        field.required(0, self.fileId);
        field.unused(1, int8_t{}, vorl::kOptional);
        field.unused(2, uint16_t{}, vorl::kOptional);
        field.unused(3, std::string{}, vorl::kOptional);
    }
};

struct ReportResourceRequest {
    static constexpr auto kCommand = videocomm::Command::TrackerReport;

    StVersion version{};
    std::vector<std::string> removed{};
    std::vector<ReportFileInfo> added{};
    bool isFull = false;  // `added` is all that one task holds, not a change

    static void Fields(auto& self, auto& field) {
        field.required(0, self.version);
        field.required(1, self.removed);
        field.required(2, self.added);
        field.unused(3, std::vector<ReportFileInfo>{}, vorl::kOptional);
        field.optional(4, self.isFull);
    }
};

struct ReportResourceResponse {
    Result result = Result::Ok;

    static void Fields(auto& self, auto& field) { field.required(0, self.result); }
};

struct SeedSrcParam {
    static void Fields(auto& /*self*/, auto& field) {
        field.unused(0, int8_t{}, vorl::kOptional);
        field.unused(1, uint16_t{}, vorl::kOptional);
    }
};

struct QrySeedRequest {
    static constexpr auto kCommand = videocomm::Command::TrackerQuerySeed;

    StVersion version{};
    std::string fileId{};
    int32_t count = 0;

    static void Fields(auto& self, auto& field) {
        field.required(0, self.version);
        field.required(1, self.fileId);
        field.required(2, self.count);
        field.unused(3, std::string{}, vorl::kOptional);
        field.unused(4, std::vector<SeedSrcParam>{}, vorl::kOptional);
    }
};

struct SeedInfo {
    uint16_t number = 0;  // means nothing to the engine, which passes it on to a host
    int8_t natType = 0;   // a vexp2p::eNatType
    publiclib::Endpoint inner{};
    publiclib::Endpoint outer{};
    publiclib::Endpoint punch{};  // the punch server that the seed is logged in to
    int64_t uin = 0;

    static void Fields(auto& self, auto& field) {
        field.required(0, self.number);
        field.required(1, self.natType);
        field.required(2, self.inner.ip, Swapped{});
        field.required(3, self.inner.port, Swapped{});
        field.required(4, self.outer.ip, Swapped{});
        field.required(5, self.outer.port, Swapped{});
        field.required(6, self.punch.ip, Swapped{});
        field.required(7, self.punch.port, Swapped{});
        field.required(8, self.uin);
    }
};

struct SeedList {
    std::vector<SeedInfo> seeds{};

    static void Fields(auto& self, auto& field) { field.required(0, self.seeds); }
};

struct QrySeedResponse {
    Result result = Result::Ok;
    std::string fileId{};
    SeedList list{};

    static void Fields(auto& self, auto& field) {
        field.required(0, self.result);
        field.unused(1, uint16_t{}, vorl::kRequired);
        field.required(2, self.fileId);
        field.optional(3, self.list);
        field.unused(4, int32_t{}, vorl::kOptional);
    }
};

}  // namespace p2p_server
