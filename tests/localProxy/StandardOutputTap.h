#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/StandardOutputRedirect.h"

// While it lives, what is written to standard output goes into a pipe, so that a test can wait for the server's own
// lines; at the end it goes on to standard output as it was. The pipe is large, for a server that lists hundreds of
// connections.
class StandardOutputTap {
public:
    StandardOutputTap() {
        int ends[2] = {-1, -1};
        pipe2(ends, O_CLOEXEC);
        constexpr int kRoom = 1 << 20;
        fcntl(ends[1], F_SETPIPE_SZ, kRoom);
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        m_reader = ends[0];
        m_redirect.emplace(ends[1]);
    }
    ~StandardOutputTap() {
        std::fflush(stdout);
        m_redirect.reset();
        Drain();
        close(m_reader);
        std::fwrite(m_text.data(), 1, m_text.size(), stdout);
    }
    StandardOutputTap(const StandardOutputTap&) = delete;
    StandardOutputTap& operator=(const StandardOutputTap&) = delete;

    // Whether `text` has been written since the tap was opened.
    bool Seen(std::string_view text) {
        std::fflush(stdout);
        Drain();
        return m_text.find(text) != std::string::npos;
    }

private:
    void Drain() {
        char bytes[4096];
        for (ssize_t count; (count = read(m_reader, bytes, sizeof bytes)) > 0;) {
            m_text.append(bytes, static_cast<size_t>(count));
        }
    }

    int m_reader = -1;
    std::optional<StandardOutputRedirect> m_redirect;
    std::string m_text;
};
