#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace localproxy {

// The HTTP server that the player talks to, on the loopback address only. One thread of its own runs every connection
// and makes every engine call, so nothing below it has a lock. The networking library stays behind this interface.
class LocalServer {
public:
    // A connection that has had no whole request for this long is closed, so that connections that never speak cannot
    // use up the process's descriptors and lock the player out. The time counts from the connection's opening, or from
    // the moment the player has all of its last reply; a request being answered, however long it waits for the engine,
    // stops it. A player that keeps its connection between segments asks again long before.
    static constexpr std::chrono::seconds kIdleTimeout{60};

    // The most connections held at once; a player uses a handful. One more makes room by resetting the connection
    // that costs most and does least (see eviction::Choose): a reply that its client leaves in our buffers goes first,
    // a player between two segments only when nothing else can, and a player that is reading never; when every client
    // is reading, the newcomer is turned away.
    static constexpr size_t kMaxConnections = 128;

    // Bound and listening, but not yet serving; null when the port cannot be had.
    static std::unique_ptr<LocalServer> Create(uint16_t port);

    // Closes every connection and waits for the thread. Not from that thread.
    virtual ~LocalServer() = default;

    // False when no thread could be created.
    virtual bool Start() = 0;

    // Requests a second, over the last few seconds. Any thread.
    virtual int GetRequestSpeed() const = 0;
};

}  // namespace localproxy
