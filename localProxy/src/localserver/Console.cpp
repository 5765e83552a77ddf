#include "localProxy/src/localserver/Console.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>

namespace localproxy {
namespace {

// Straight to the descriptor: the host's stdio buffer is behind a lock that a host thread stuck in a write would hold.
// The descriptor's flags stay as they are, since the host shares them: made non-blocking, its own writes would fail.
// A socket is asked not to wait, and may take part of a line. Anything else is written only when poll finds room,
// which for a pipe is room for PIPE_BUF bytes; a host thread that fills the pipe between the two calls could still
// make the write wait, but then that thread is stuck as well.
void WriteAtOnce(int descriptor, const char* bytes, size_t length) {
    if (::send(descriptor, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0 || errno != ENOTSOCK) {
        return;
    }
    pollfd watched{.fd = descriptor, .events = POLLOUT, .revents = 0};
    if (::poll(&watched, 1, 0) == 1 && watched.revents == POLLOUT) {  // room, and no error
        [[maybe_unused]] const ssize_t written = ::write(descriptor, bytes, length);
    }
}

}  // namespace

void Print(const char* format, ...) {
    char line[PIPE_BUF];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // None of ours comes near the limit; one that did is dropped rather than cut.
    if (length > 0 && static_cast<size_t>(length) < sizeof line) {
        WriteAtOnce(STDOUT_FILENO, line, static_cast<size_t>(length));
    }
}

}  // namespace localproxy
