#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tests/support/StandardOutputRedirect.h"

// While it lives, standard output is a pipe that is full and that nobody reads, as a host's may be. Whatever writes to
// it then would wait for ever, gtest's reports of failures too: keep the results and look at them afterwards.
class FullStandardOutput {
public:
    FullStandardOutput() {
        int ends[2] = {-1, -1};
        pipe2(ends, O_CLOEXEC | O_NONBLOCK);
        m_reader = ends[0];
        for (const char filler = '\0'; write(ends[1], &filler, 1) == 1;) {
        }
        fcntl(ends[1], F_SETFL, 0);  // blocking, as a host leaves its standard output
        m_redirect.emplace(ends[1]);
    }
    ~FullStandardOutput() {
        m_redirect.reset();
        close(m_reader);
    }
    FullStandardOutput(const FullStandardOutput&) = delete;
    FullStandardOutput& operator=(const FullStandardOutput&) = delete;

    // Empties the pipe, and answers what was written to it since it was last emptied.
    std::string Drain() {
        std::string text;
        char bytes[4096];
        for (ssize_t count; (count = read(m_reader, bytes, sizeof bytes)) > 0;) {
            text.append(bytes, count);
        }
        std::erase(text, '\0');
        return text;
    }

private:
    int m_reader = -1;
    std::optional<StandardOutputRedirect> m_redirect;
};
