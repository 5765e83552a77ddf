#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace localproxy {

// Which connection makes room when the server holds as many as it may and one more arrives: the one that costs most
// and does least. A reply that the client does not take holds memory here and in the system, so it goes first; a
// client that holds every byte it asked for, as a player between two segments does, goes only when nothing else can,
// and then opens a new connection as any HTTP client does; a client that is taking its reply never goes. Each
// connection tells its own standing; nothing here touches a socket. Server thread only.
namespace eviction {

// A client that has taken bytes of its reply this recently is taking it: longer than a thread waits for its turn on a
// busy machine, short beside the pause of a player whose own buffer is full.
inline constexpr std::chrono::milliseconds kTakingTime{1000};

// How far a connection has come with its requests.
enum class Phase : uint8_t {
    Asking,          // it has not sent a whole request yet
    Answering,       // its reply has begun and has more to give, or bytes of it wait in our buffer
    AwaitingEngine,  // its reply waits for the engine before its first byte
    Answered,        // every reply it asked for has left our buffer
};

// What a connection does, in the order in which connections go.
enum class Activity : uint8_t {
    Stalled,  // bytes of its reply wait in our buffer or the system's, and its client has taken none of late
    Asking,   // it has not sent a whole request yet
    Waiting,  // its request waits for the engine
    Idle,     // its client has every byte that it asked for and asks for nothing more
    Taking,   // its client is taking its reply: it never goes
};

// One connection at one look. Times are uptime milliseconds.
struct Standing {
    Phase phase = Phase::Asking;
    // Bytes of its replies that have not been sent to the client yet: in our buffer, or in the system's queue
    // because the client's window is shut. Bytes sent and not yet acknowledged are the client's.
    size_t unsentBytes = 0;
    std::optional<uint64_t> takenAt;  // when its client last took bytes that had waited in the system's queue
    uint64_t movedAt = 0;             // when it last did anything: opened, sent bytes, took bytes, had a reply

    Activity ActivityAt(uint64_t now) const;
};

// The index of the connection to go: of the lowest activity, the one unmoved for longest. Nothing when every client
// is taking its reply.
std::optional<size_t> Choose(std::span<const Standing> standings, uint64_t now);

}  // namespace eviction
}  // namespace localproxy
