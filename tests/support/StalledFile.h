// A file whose opening stalls, as a slow or hung storage makes it: a child process holds a write lease on it, and the
// kernel holds back every other open until the child lets go. An open with O_NONBLOCK fails at once (EWOULDBLOCK).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace support {

class StalledFile {
public:
    // `path` must exist, and no descriptor of it may be open. Opens stall for `hold` from now, or until this goes.
    StalledFile(const std::string& path, std::chrono::milliseconds hold) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe for the lease holder");
        }
        m_holder = fork();
        if (m_holder == 0) {
            Hold(path.c_str(), hold, ready[1]);
        }
        close(ready[1]);
        char answer = 0;
        const bool isHeld = m_holder > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
        close(ready[0]);
        if (!isHeld) {
            Release();
            throw std::runtime_error("no lease on " + path);
        }
    }
    ~StalledFile() { Release(); }
    StalledFile(const StalledFile&) = delete;
    StalledFile& operator=(const StalledFile&) = delete;

private:
    // In the child: only calls that are safe after a fork.
    [[noreturn]] static void Hold(const char* path, std::chrono::milliseconds hold, int ready) {
        signal(SIGIO, SIG_IGN);  // the kernel's word that someone waits; the lease is held regardless
        const int file = open(path, O_WRONLY | O_CLOEXEC);
        const bool isHeld = file >= 0 && fcntl(file, F_SETLEASE, F_WRLCK) == 0;
        const char answer = isHeld ? 'y' : 'n';
        (void)!write(ready, &answer, 1);
        const timespec pause{static_cast<time_t>(hold.count() / 1000),
                             static_cast<long>(hold.count() % 1000) * 1000000};
        if (isHeld) {
            nanosleep(&pause, nullptr);
        }
        _exit(0);
    }

    void Release() {
        if (m_holder > 0) {
            kill(m_holder, SIGKILL);
            waitpid(m_holder, nullptr, 0);
            m_holder = -1;
        }
    }

    pid_t m_holder = -1;
};

}  // namespace support
