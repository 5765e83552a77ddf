#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "publiclib/Mutex.h"

namespace vexp2p {

// One outstanding piece request.
struct tagDownloadPieceInfo {
    int seq = 0;
    int piece = 0;
    int timeoutMs = 0;
    uint64_t requestTime = 0;
};

// The pieces that one peer still owes us, how well it has answered, and so how many it may owe at once.
//
// The timer thread adds requests and takes them back while the UDP thread removes the answered ones. The lock guards
// everything, and nothing is called while it is held.
class PeerSlidingWindow {
public:
    enum class eDelPieceReason { Received, TimedOut, TakenOver };

    static constexpr int kAnySequence = -1;
    static constexpr int kBestQos = 10000;

    // Until a piece has arrived, the figures are a guess that ranks the peer below those that have proved themselves.
    struct Quality {
        int qos = 8000;  // answered requests per kBestQos
        int rtt = 1500;  // ms

        bool IsBetterThan(const Quality& other) const { return qos != other.qos ? qos > other.qos : rtt < other.rtt; }
    };

    // PeerMinWindowSize, but at least one piece.
    static int MinSize();

    // A piece that is already outstanding keeps its request time.
    void AddPiece(int seq, int firstPiece, int count);

    // Nothing happens for a piece that is not outstanding.
    void DelPiece(int seq, int piece, eDelPieceReason reason);
    void DeleteDownloadingRequest(std::span<const tagDownloadPieceInfo> requests, eDelPieceReason reason);

    // The outstanding requests of a segment, or only those past their time-out, by sequence and piece.
    std::vector<tagDownloadPieceInfo> GetDownloadingRequest(int seq) const;
    std::vector<tagDownloadPieceInfo> GetTimeoutRequest(int seq) const;

    int GetSize() const;
    int GetFreeSlots() const;
    Quality GetQuality() const;

private:
    using Key = std::pair<int, int>;

    void CalcQosAndRtt(eDelPieceReason reason, int elapsedMs) REQUIRES(m_mutex);
    void IncreaseWindowSize() REQUIRES(m_mutex);
    void DecreaseWindowSize() REQUIRES(m_mutex);

    mutable publiclib::Mutex m_mutex;
    std::map<Key, tagDownloadPieceInfo> m_requests GUARDED_BY(m_mutex);

    // A fast peer takes these past 32 bits within hours.
    int64_t m_size GUARDED_BY(m_mutex) = MinSize();
    int64_t m_growth GUARDED_BY(m_mutex) =
        0;  // above PeerMaxWindowSize: minus the pieces that must arrive before the next step
    int64_t m_received GUARDED_BY(m_mutex) = 0;
    int64_t m_failed GUARDED_BY(m_mutex) = 0;
    int64_t m_rttSum GUARDED_BY(m_mutex) = 0;

    Quality m_quality GUARDED_BY(m_mutex);
    bool m_hasTimedOut GUARDED_BY(m_mutex) = false;
};

}  // namespace vexp2p
