#include "Cache/SegmentBuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <climits>

#include "Config/GlobalConfig.h"

namespace vexp2p {
namespace {

constexpr int64_t kMiB = 1 << 20;

// Getting all pages in one call is cheaper than a fault for each. A size beyond any usual segment's may be a lie, so
// there the pages come only as data arrives.
constexpr int kLargestPopulated = 16 << 20;

}  // namespace

int MaxSegmentSize() {
    return static_cast<int>(std::clamp<int64_t>(GlobalConfig::MaxUseMemoryMB * kMiB, kMiB, INT_MAX));
}

bool SegmentBuffer::Allocate(int size) {
    Free();
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (size <= kLargestPopulated ? MAP_POPULATE : 0);
    void* const pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (pages == MAP_FAILED) {
        return false;
    }
    m_bytes = {static_cast<char*>(pages), static_cast<size_t>(size)};
    return true;
}

void SegmentBuffer::Free() {
    if (!m_bytes.empty()) {
        munmap(m_bytes.data(), m_bytes.size());
        m_bytes = {};
    }
}

}  // namespace vexp2p
