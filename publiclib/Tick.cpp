/*
 * Reads the steady and the system clock in milliseconds and adds one shared offset to both, so
 * Advance moves intervals and wall time together.
 */
#include "publiclib/Tick.h"

#include <atomic>
#include <chrono>

#include "publiclib/Numbers.h"

namespace publiclib {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

std::atomic<int64_t> g_advancedMs = 0;

template <class Clock>
int64_t NowMS() {
    return duration_cast<milliseconds>(Clock::now().time_since_epoch()).count() + g_advancedMs;
}

}  // namespace

uint64_t Tick::GetUpTimeMS() {
    return NowMS<std::chrono::steady_clock>();
}

int Tick::ElapsedMS(uint64_t since) {
    // The cast turns a `since` that lies 5 ms ahead into -5.
    return Saturate(static_cast<int64_t>(GetUpTimeMS() - since));
}

int64_t Tick::GetWallTime() {
    return NowMS<std::chrono::system_clock>() / kMsPerSecond;
}

void Tick::Advance(uint64_t ms) {
    g_advancedMs += static_cast<int64_t>(ms);
}

}  // namespace publiclib
