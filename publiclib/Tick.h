#pragma once

#include <cstdint>

namespace publiclib {

// The library's only source of time. Any thread.
class Tick {
public:
    // Milliseconds of monotonic uptime: the base of every interval and time-out.
    static uint64_t GetUpTimeMS();

    // Milliseconds since an earlier GetUpTimeMS(), saturated to the range of int.
    static int ElapsedMS(uint64_t since);

    // Seconds of wall-clock time, for what is saved or reported.
    static int64_t GetWallTime();

    // Moves both clocks forward, so that a test need not sleep.
    static void Advance(uint64_t ms);
};

}  // namespace publiclib
