#pragma once

namespace vexp2p {

// Fetches the settings from the configuration service, applies them and saves them for the next start. A fetch gives
// its socket and its buffer back as it ends. Any thread; the reply is handled on the TCP thread.
class ServerConfig {
public:
    // Starts a fetch unless one is running. Blocks while the host name is resolved.
    static void Update();

    // Abandons a running fetch. At shutdown, call it once nothing can call Update any more.
    static void Stop();

    static bool IsUpdating();
};

}  // namespace vexp2p
