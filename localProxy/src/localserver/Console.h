#pragma once

#include "publiclib/Text.h"

namespace localproxy {

// Writes one line to standard output if it can go there at once, and otherwise drops it. Standard output is the
// host's, and may be a pipe that nobody reads: waiting for it would stop every player. Each line is one write of at
// most PIPE_BUF bytes, which a pipe takes whole, so neither the host's output nor ours is cut into the other.
// Server thread only, since a pipe whose reader has gone raises SIGPIPE, which that thread blocks.
PUBLICLIB_PRINTF(1, 2) void Print(const char* format, ...);

}  // namespace localproxy
