#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/PeerProtocol.h"
#include "tests/support/Support.h"

namespace harness {

// A peer that nobody introduced: it knows only a task's key and a viewer's port. Now and then it asks the viewer for
// the first piece of one segment, a given one or the oldest that the viewer lists, and keeps what it is told. Its
// socket belongs to the network namespace in which it is made, and it speaks to the loopback address there.
class Stranger {
public:
    struct Options {
        std::string key;
        uint16_t viewerPort = 0;
        std::optional<int> sequence{};  // none: the oldest listed
        bool asksForPieces = true;      // else it only asks for the list
        std::chrono::milliseconds interval{200};
    };

    explicit Stranger(Options options);
    ~Stranger();
    Stranger(const Stranger&) = delete;
    Stranger& operator=(const Stranger&) = delete;

    // The replies that carried a piece.
    std::vector<PeerProtocol::DataRsp> Pieces() const;
    // The most segments that the viewer listed at once.
    int LongestList() const;

private:
    template <class T>
    void Say(T record) const;
    void Run();
    std::optional<int> OldestListed() const;
    void Take(std::string_view datagram);

    const Options m_options;
    const support::UdpPeer m_socket;
    std::atomic<bool> m_stopping = false;

    mutable std::mutex m_mutex;  // guards the three members below
    std::vector<PeerProtocol::DataRsp> m_pieces;
    std::optional<int> m_oldestListed;
    int m_longestList = 0;

    std::thread m_thread;
};

}  // namespace harness
