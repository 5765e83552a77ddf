#include "publiclib/Console.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "publiclib/Mutex.h"
#include "publiclib/Singleton.h"
#include "publiclib/Socket.h"

namespace publiclib {
namespace {

// Standard output opened again, as a description of our own that can be made non-blocking.
constexpr char kOwnStandardOutput[] = "/proc/self/fd/1";

// A pipe whose reader has gone answers a write with SIGPIPE, which ends a host that has not ignored it. While this
// lives, the signal is held back from the calling thread; one that the write raised is taken away again.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&m_sigpipe);
        sigaddset(&m_sigpipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_sigpipe, &m_before);
    }
    ~SigpipeHeld() { pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

    void Write(int descriptor, const char* bytes, size_t length) {
        if (::write(descriptor, bytes, length) < 0 && errno == EPIPE && !m_wasPending) {
            const timespec now{};
            sigtimedwait(&m_sigpipe, nullptr, &now);
        }
    }

private:
    sigset_t m_sigpipe{};
    sigset_t m_before{};
    bool m_wasPending = false;
};

// A pipe through a description of our own, made non-blocking: the pipe takes the line whole or refuses it. False
// when no such description can be had (no descriptor left, or no /proc).
bool WriteToPipe(const char* bytes, size_t length) {
    const Descriptor own(::open(kOwnStandardOutput, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!own) {
        return errno == ENXIO;  // nobody reads the pipe any more: the line is dropped
    }
    SigpipeHeld().Write(own.Get(), bytes, length);
    return true;
}

// A singleton, because on Android a static mutex is destroyed at exit, and an engine thread may still write a line.
struct TurnMutex : LeafMutex {};

// Anything else is written only when poll finds room, which is room for PIPE_BUF bytes. The lock keeps our threads
// from both taking the same room; a host thread that fills it between the two calls could still make the write wait.

void WriteWhenReady(int descriptor, const char* bytes, size_t length) {
    const LeafLocker locker(*GetInstance<TurnMutex>());
    pollfd watched{.fd = descriptor, .events = POLLOUT, .revents = 0};
    if (::poll(&watched, 1, 0) == 1 && watched.revents == POLLOUT) {  // room, and no error
        SigpipeHeld().Write(descriptor, bytes, length);
    }
}

void WriteAtOnce(const char* bytes, size_t length) {
    // A socket is asked not to wait, and may take part of a line.
    if (::send(STDOUT_FILENO, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0 || errno != ENOTSOCK) {
        return;
    }
    struct stat kind {};
    if (::fstat(STDOUT_FILENO, &kind) == 0 && S_ISFIFO(kind.st_mode) && WriteToPipe(bytes, length)) {
        return;
    }
    WriteWhenReady(STDOUT_FILENO, bytes, length);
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
        WriteAtOnce(line, static_cast<size_t>(length));
    }
}

}  // namespace publiclib
