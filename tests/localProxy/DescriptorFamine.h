#pragma once

#include <fcntl.h>
#include <sys/resource.h>

// While it lives, the process can open `spare` more descriptors and no others.
class DescriptorFamine {
public:
    explicit DescriptorFamine(int spare = 0) {
        int limit = 3;
        for (; spare > 0; ++limit) {
            spare -= fcntl(limit, F_GETFD) < 0 ? 1 : 0;
        }
        getrlimit(RLIMIT_NOFILE, &m_usual);
        const rlimit scarce{static_cast<rlim_t>(limit), m_usual.rlim_max};
        setrlimit(RLIMIT_NOFILE, &scarce);
    }
    ~DescriptorFamine() { setrlimit(RLIMIT_NOFILE, &m_usual); }

private:
    rlimit m_usual{};
};
