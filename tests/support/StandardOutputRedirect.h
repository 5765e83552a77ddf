#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

// While it lives, standard output is `writer`, which it takes over; then standard output is what it was. What stdio
// still buffers at the end is not flushed into `writer`, which may be full: it goes where standard output goes then.
class StandardOutputRedirect {
public:
    explicit StandardOutputRedirect(int writer) {
        std::fflush(stdout);
        m_saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        dup2(writer, STDOUT_FILENO);
        close(writer);
    }
    ~StandardOutputRedirect() {
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
    }
    StandardOutputRedirect(const StandardOutputRedirect&) = delete;
    StandardOutputRedirect& operator=(const StandardOutputRedirect&) = delete;

private:
    int m_saved = -1;
};
