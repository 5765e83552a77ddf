#include "publiclib/Event.h"

namespace publiclib {

void Event::Signal() {
    const LeafLocker lock(m_mutex);
    ++m_count;
    m_signalled.notify_one();
}

bool Event::Wait(uint32_t ms) {
    LeafLocker lock(m_mutex);
    if (!WaitFor(m_signalled, lock, ms, [this]() REQUIRES(m_mutex) { return m_count > 0; })) {
        return false;
    }
    --m_count;
    return true;
}

}  // namespace publiclib
