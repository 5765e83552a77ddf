#pragma once

namespace vexp2p {

// Hosts and quality reports see these numbers.
enum class TrackerError {
    None = 0,
    NotLoggedIn = 65792,
    EncodeFailed = 65795,
    LoginNotSent = 65796,
    ReportNotSent = 65797,
    HeartbeatNotSent = 65798,
    QueryNotSent = 65799,
    LogoutNotSent = 65800,
    LoginRefused = 65802,
    RedirectedLoginRefused = 65803,
    ReportRefused = 65804,
    HeartbeatRefused = 65805,
    QueryRefused = 65806,
    LoginTimeout = 65807,
    RedirectedLoginTimeout = 65808,
    HeartbeatsMissed = 65810,
    DecodeFailed = 65813,
};

}  // namespace vexp2p
