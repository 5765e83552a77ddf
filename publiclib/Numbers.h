// Units, and the one way from a wide number to an int.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

namespace publiclib {

inline constexpr int kKiB = 1024;
inline constexpr int kMiB = kKiB * kKiB;
inline constexpr int kGiB = kKiB * kMiB;

inline constexpr int kMsPerSecond = 1000;

// The int that is nearest to `value`.
constexpr int Saturate(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

}  // namespace publiclib
