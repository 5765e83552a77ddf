// The platform's log on Android, standard error elsewhere: for what cannot go through Java. Any thread.
#pragma once

#include "publiclib/Text.h"

namespace duzi {

enum class Priority { Info = 4, Warn = 5, Error = 6 };

inline constexpr char kPlatformTag[] = "trevalis";

void AndroidLog(Priority priority, const char* tag, const char* format, ...) PUBLICLIB_PRINTF(3, 4);

void LogFailedAssertion(const char* expression, const char* file, int line);

}  // namespace duzi

// Never aborts: a false condition is logged, and the calling function returns `neutral`.
#define piAssert(condition, neutral)                                    \
    do {                                                                \
        if (!(condition)) {                                             \
            ::duzi::LogFailedAssertion(#condition, __FILE__, __LINE__); \
            return neutral;                                             \
        }                                                               \
    } while (false)
