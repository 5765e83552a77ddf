#pragma once

#include "publiclib/Text.h"

namespace publiclib {

// Writes one line to standard output if it can go there at once, and otherwise drops it. Standard output is the
// host's, and may be a pipe that nobody reads: waiting for it would stop the thread that writes, and with it the
// network or every player. Each line is one write of at most PIPE_BUF bytes, which a pipe takes whole or not at all,
// so neither the host's output nor ours is cut into the other. Bypasses stdio, whose lock a host thread stuck in a
// write would hold, and leaves the descriptor's flags as the host set them. Any thread.
PUBLICLIB_PRINTF(1, 2) void Print(const char* format, ...);

}  // namespace publiclib
