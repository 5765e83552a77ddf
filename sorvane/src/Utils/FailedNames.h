#pragma once

#include <cstdint>
#include <string>

#include "Utils/NameCache.h"

namespace vexp2p {

// Names whose lookup failed, each for a pause from its failure, so that a name server which does not answer, or has
// no such name, is not asked again at every tick (negative caching, as RFC 2308 describes it). At most `capacity`
// names, the least recently used going first. No lock; the owner guards it. Times are uptime milliseconds.
class FailedNames {
public:
    FailedNames(size_t capacity, uint64_t pauseMs) : m_failures(capacity), m_pauseMs(pauseMs) {}

    void Remember(const std::string& name, uint64_t nowMs) { m_failures.Store(name, {nowMs, m_generation}); }

    // Whether `name` failed less than the pause ago.
    bool IsPaused(const std::string& name, uint64_t nowMs) {
        const Failure* const failure = m_failures.Find(name);
        return failure != nullptr && failure->generation == m_generation && nowMs - failure->timeMs < m_pauseMs;
    }

    // Every name may be asked for again.
    void Clear() { ++m_generation; }

private:
    struct Failure {
        uint64_t timeMs = 0;
        uint64_t generation = 0;
    };

    NameCache<Failure> m_failures;
    const uint64_t m_pauseMs;
    uint64_t m_generation = 0;
};

}  // namespace vexp2p
