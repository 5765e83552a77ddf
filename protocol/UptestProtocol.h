// The upload-test server's protocol: CVideoPacket frames on one TCP connection.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/VideoComm.h"

namespace uptest_server {

struct ServerLoginRequest {
    static constexpr auto kCommand = videocomm::Command::UptestLogin;

    static void Fields(auto& /*self*/, auto& field) { vorl::UnusedRun(field, 1, 2, int32_t{}, vorl::kOptional); }
};

// Any other value is a failure.
enum class LoginResult : int32_t { GoAhead = 10010, LoginAgain = 10011, Busy = 10012 };

struct ServerLoginResponse {
    LoginResult result{};
    int64_t uin = 0;
    int64_t durationMs = 0;  // the push ends at whichever of these two comes first
    int64_t maxBytes = 0;

    static void Fields(auto& self, auto& field) {
        field.required(1, self.result);
        field.optional(2, self.uin);
        field.optional(3, self.durationMs);
        field.optional(4, self.maxBytes);
    }
};

struct UploadData {
    static constexpr auto kCommand = videocomm::Command::UptestData;

    bool isLast = false;
    std::string filler{};

    static void Fields(auto& self, auto& field) {
        field.required(1, self.isLast);
        field.required(2, self.filler);
    }
};

// The answer to the last UploadData.
struct UploadResult {
    bool ok = false;
    double speed = 0;

    static void Fields(auto& self, auto& field) {
        field.required(1, self.ok);
        field.optional(2, self.speed);
    }
};

}  // namespace uptest_server
