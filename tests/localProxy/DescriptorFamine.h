#pragma once

#include <sys/resource.h>

// While it lives, the process cannot open another descriptor.
class DescriptorFamine {
public:
    DescriptorFamine() {
        getrlimit(RLIMIT_NOFILE, &m_usual);
        const rlimit none{3, m_usual.rlim_max};
        setrlimit(RLIMIT_NOFILE, &none);
    }
    ~DescriptorFamine() { setrlimit(RLIMIT_NOFILE, &m_usual); }

private:
    rlimit m_usual{};
};
