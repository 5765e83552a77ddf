#pragma once

#include <cstdarg>
#include <cstdio>

#include "publiclib/Text.h"

namespace localproxy {

// Writes to standard output, and flushes so that the host's own output never lands inside one of our lines.
PUBLICLIB_PRINTF(1, 2) inline void Print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fflush(stdout);
}

}  // namespace localproxy
