#include "publiclib/Tick.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>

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
    return static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(GetUpTimeMS() - since), INT_MIN, INT_MAX));
}

int64_t Tick::GetWallTime() {
    return NowMS<std::chrono::system_clock>() / 1000;
}

void Tick::Advance(uint64_t ms) {
    g_advancedMs += static_cast<int64_t>(ms);
}

}  // namespace publiclib
