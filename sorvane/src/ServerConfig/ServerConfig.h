#pragma once

#include <atomic>
#include <string_view>

#include "Http/CGIRequester.h"

namespace vexp2p {

// Fetches the settings from the configuration service, applies them and saves them for the next start. A fetch gives
// its socket and its buffer back as it ends. Any thread; the reply is handled on the TCP thread, and its settings are
// saved on a thread of their own, after which the fetch is over.
class ServerConfig {
public:
    // Starts a fetch unless one is running. Blocks while the host name is resolved.
    static void Update();

    // Abandons a running fetch. At shutdown, call it once nothing can call Update any more.
    static void Stop();

    static bool IsUpdating() { return m_bIsUpdating; }

private:
    friend ServerConfig* publiclib::GetInstance<ServerConfig>();
    ServerConfig() = default;

    static void OnUpdateComplete(CgiError err, std::string_view body, const tagElapseStats& elapse);

    static inline std::atomic<bool> m_bIsUpdating = false;
    CGIRequester m_cgi{&ServerConfig::OnUpdateComplete};
};

}  // namespace vexp2p
