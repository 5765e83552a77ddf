#include "localProxy/src/localserver/SendBuffer.h"

#include <sys/mman.h>

#include <array>
#include <new>

#include "publiclib/Mutex.h"
#include "publiclib/Singleton.h"
#include "publiclib/ThreadAnnotations.h"

namespace localproxy {
namespace {

// Mapped buffers that no connection holds. Process-wide, so that it outlives every server and the host's exit.
class Spares {
public:
    char* Take() EXCLUDES(m_mutex) {
        const publiclib::LeafLocker lock(m_mutex);
        return m_count > 0 ? m_buffers[--m_count] : nullptr;
    }

    // False when there are as many as are kept.
    bool Keep(char* bytes) EXCLUDES(m_mutex) {
        const publiclib::LeafLocker lock(m_mutex);
        if (m_count == m_buffers.size()) {
            return false;
        }
        m_buffers[m_count++] = bytes;
        return true;
    }

private:
    publiclib::LeafMutex m_mutex;
    std::array<char*, SendBuffer::kSpares> m_buffers GUARDED_BY(m_mutex){};
    size_t m_count GUARDED_BY(m_mutex) = 0;
};

}  // namespace

char* SendBuffer::Take() {
    if (char* const spare = publiclib::GetInstance<Spares>()->Take()) {
        return spare;
    }
    void* const bytes = ::mmap(nullptr, kCapacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return static_cast<char*>(bytes);
}

void SendBuffer::GiveBack::operator()(char* bytes) const {
    if (!publiclib::GetInstance<Spares>()->Keep(bytes)) {
        ::munmap(bytes, kCapacity);
    }
}

}  // namespace localproxy
