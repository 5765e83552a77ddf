/*
 * Numbers the outcomes that PunchHelper reports for logins and heartbeats or returns from
 * SendRelayMsg.
 */
#pragma once

namespace vexp2p {

enum class PunchError {
    None = 0,
    LoginRefused = 66052,
    RedirectRefused = 66053,
    HeartbeatRefused = 66054,
    RelayNotSent = 66056,
    LoginTimeout = 66058,
    RedirectedLoginTimeout = 66059,
    HeartbeatsMissed = 66060,
};

}  // namespace vexp2p
