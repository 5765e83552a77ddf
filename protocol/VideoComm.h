// The header record inside every CVideoPacket frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/Wirk.h"

namespace videocomm {

// A reply carries the command of its request.
enum class Command : uint16_t {
    // Values here exceed 32767, so none fits a positive int16_t; see the codec in HBasicInfo.
    TrackerLogin = 59812,
    TrackerLogout = 59813,
    TrackerHeartBeat = 59814,
    TrackerReport = 59815,
    TrackerQuerySeed = 59816,
    UptestLogin = 60190,
    UptestData = 60191,
    Torrent = 60287,
};

// The reader only moves forward, so a field list must stay in ascending tag order. A required
// field must be present even when its value is dropped: without it the whole header fails to
// decode.
struct HBasicInfo {
    int64_t uin = 0;
    Command command{};
    bool isTrackerRequest = false;
    int32_t platform = 0;  // 0 in upload-test requests
    int64_t upTimeMs = 0;  // likewise

    static void Fields(auto& self, auto& field) {
        field.required(0, self.uin);
        // The command travels as the negative int16_t with the same bits: 59812 is sent as 59812 -
        // 65536 = -5724. Without the codec it would go out as a 32-bit field, which a reader of an
        // int16_t refuses.
        field.required(1, self.command, vorl::As<int16_t>{});
        field.unused(2, int8_t{}, vorl::kRequired);
        field.required(3, self.isTrackerRequest);
        field.unused(4, int32_t{}, vorl::kRequired);
        field.required(5, self.platform);
        field.required(6, self.upTimeMs);
        field.unused(7, int32_t{}, vorl::kOptional);
        field.unused(8, int32_t{}, vorl::kOptional);
    }
};

struct HLoginToken {
    std::string key{};  // from the tracker's login reply
    int64_t uin = 0;

    static void Fields(auto& self, auto& field) {
        field.unused(1, std::string{}, vorl::kRequired);
        field.unused(2, int8_t{}, vorl::kRequired);
        field.required(3, self.key);
        field.optional(4, self.uin);
        field.unused(5, std::string{}, vorl::kOptional);
        field.unused(6, uint32_t{}, vorl::kOptional);
        // The one dropped field in these records that is not sent with a default value.
        field.unused(7, true, vorl::kOptional);
    }
};

// The next four records mean nothing to the engine: it sends their defaults and drops what it receives.

struct HAccCmdBody {
    static void Fields(auto& /*self*/, auto& field) {
        field.unused(1, int16_t{}, vorl::kOptional);
        field.unused(2, int32_t{}, vorl::kOptional);
        field.unused(3, std::string{}, vorl::kOptional);
    }
};

struct HDwy {
    static void Fields(auto& /*self*/, auto& field) {
        // HDwy is optional within HAccessInfo, but once present it must hold both of these
        // strings, or the header is refused.
        vorl::UnusedRun(field, 0, 1, std::string{}, vorl::kRequired);
        vorl::UnusedRun(field, 2, 4, int32_t{}, vorl::kOptional);
        field.unused(5, std::string{}, vorl::kOptional);
        vorl::UnusedRun(field, 6, 8, int32_t{}, vorl::kOptional);
        field.unused(9, std::string{}, vorl::kOptional);
    }
};

struct LogReport {
    static void Fields(auto& /*self*/, auto& field) {
        vorl::UnusedRun(field, 0, 1, std::string{}, vorl::kOptional);
        field.unused(2, int32_t{}, vorl::kOptional);
        field.unused(3, std::string{}, vorl::kOptional);
        field.unused(4, int32_t{}, vorl::kOptional);
        vorl::UnusedRun(field, 5, 8, std::string{}, vorl::kOptional);
    }
};

struct HAccessInfo {
    static void Fields(auto& /*self*/, auto& field) {
        vorl::UnusedRun(field, 0, 1, int32_t{}, vorl::kOptional);
        field.unused(2, int64_t{}, vorl::kOptional);
        field.unused(3, int16_t{}, vorl::kOptional);
        field.unused(4, int32_t{}, vorl::kOptional);
        vorl::UnusedRun(field, 5, 8, std::string{}, vorl::kOptional);
        field.unused(9, int32_t{}, vorl::kOptional);
        vorl::UnusedRun(field, 10, 11, std::string{}, vorl::kOptional);
        field.unused(12, int64_t{}, vorl::kOptional);
        field.unused(13, int32_t{}, vorl::kOptional);
        vorl::UnusedRun(field, 14, 15, int64_t{}, vorl::kOptional);
        // Tags from 16 up do not fit the four tag bits of a field head, so these three heads take
        // a second byte.
        field.unused(16, HDwy{}, vorl::kOptional);
        field.unused(17, std::string{}, vorl::kOptional);
        field.unused(18, LogReport{}, vorl::kOptional);
    }
};

// Decoding takes two steps: `body` is a plain string at this level and is decoded separately
// afterwards. A header can therefore be well formed while its body is not.
struct VideoCommHeader {
    HBasicInfo basic{};
    std::vector<HLoginToken> tokens{};  // one in a tracker request, none in the others
    std::string body{};                 // the encoded record that the command calls for

    static void Fields(auto& self, auto& field) {
        field.required(0, self.basic);
        // A received struct with no fields in it is enough here, but a missing one fails the
        // header.
        field.unused(1, HAccessInfo{}, vorl::kRequired);
        field.optional(2, self.tokens);
        field.optional(3, self.body);
        // Sent as an empty list. Received elements are still decoded one by one, so one that is
        // not a struct fails the header.
        field.unused(4, std::vector<HAccCmdBody>{}, vorl::kOptional);
    }
};

}  // namespace videocomm
