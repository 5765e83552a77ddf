#pragma once

#include <span>

namespace vexp2p {

// The largest segment that a cache takes, in bytes: the memory budget, MaxUseMemoryMB MiB, kept within 1 MiB and
// 2^31 - 1. A segment declared larger could never fit, so neither its size nor any memory is taken from the claim,
// whether a CDN, a playlist or a torrent makes it.
int MaxSegmentSize();

// The bytes of one segment, in pages taken straight from the system. The heap would keep freed blocks of this size for
// itself, in the arena of whichever thread wrote first, and the process would stay far above the cache limit.
class SegmentBuffer {
public:
    SegmentBuffer() = default;
    ~SegmentBuffer() { Free(); }
    SegmentBuffer(const SegmentBuffer&) = delete;
    SegmentBuffer& operator=(const SegmentBuffer&) = delete;

    // Replaces the buffer. False, and no buffer, when the system has no memory.
    [[nodiscard]] bool Allocate(int size);
    void Free();

    // 0 without a buffer.
    int Size() const { return static_cast<int>(m_bytes.size()); }
    std::span<char> Slice(int begin, int end) const { return m_bytes.subspan(begin, end - begin); }

private:
    std::span<char> m_bytes;
};

}  // namespace vexp2p
