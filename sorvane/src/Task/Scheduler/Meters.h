// Turns a cache's byte totals into speeds and into the traffic of one report.
#pragma once

#include <atomic>
#include <cstdint>

#include "Cache/CacheManager.h"
#include "publiclib/Numbers.h"
#include "publiclib/Tick.h"

namespace vexp2p {

// What a speed is measured over: a download that finished within the clock's step was as fast as the clock can tell,
// so anything under one millisecond counts as one.
constexpr int MeasuredMs(int elapsedMs) {
    return elapsedMs < 1 ? 1 : elapsedMs;
}

// Bytes per second over MeasuredMs(elapsedMs), in steps of 1000 and at most 1000 x (INT_MAX / 1000); 0 when no byte
// moved.
int SpeedOf(int64_t bytes, int elapsedMs);

struct Speeds {
    int http = 0;
    int p2p = 0;
    int upload = 0;
};

struct tagTrafficStatsDelta {
    int elapsedMs = 0;
    CacheCounters bytes{};
    Speeds speeds{};
};

class tagTrafficStats {
public:
    // What has moved since the last call, or since construction.
    tagTrafficStatsDelta UpdateTraffic(const CacheCounters& totals);

private:
    CacheCounters m_totals;
    uint64_t m_lastTime = publiclib::Tick::GetUpTimeMS();
};

// The speeds between the last two updates. One thread updates; any may read.
class tagSpeedStats {
public:
    void UpdateSpeed(const CacheCounters& totals);
    Speeds Get() const { return {m_http, m_p2p, m_upload}; }

private:
    tagTrafficStats m_traffic;
    std::atomic<int> m_http = 0;
    std::atomic<int> m_p2p = 0;
    std::atomic<int> m_upload = 0;
};

// For texts, some of which count 1024 bytes to the KB and some 1000.
constexpr double ToKB(int bytes) {
    return static_cast<double>(bytes) / publiclib::kKiB;
}
constexpr double ToDecimalKB(int bytes) {
    return bytes / 1000.0;
}

}  // namespace vexp2p
