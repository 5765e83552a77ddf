#pragma once

#include <algorithm>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>

namespace localproxy {

// The bytes of one connection on their way to the socket. The engine copies straight into it, and it is refilled only
// once it has drained, so a slow player costs kCapacity and no more. The memory is taken only when bytes are to go
// out, and Release gives it back, to the spares or to the system itself, so that connections that have been served
// cost nothing. One thread at a time; the spares are shared under a lock of their own.
class SendBuffer {
public:
    // Large enough to make system calls cheap, small enough to still be in the processor's cache when it is sent.
    static constexpr size_t kCapacity = 256 * 1024;

    // The buffers that the process keeps between replies, so that a reply takes one whose pages are there already
    // rather than have the system map it and fault in each page afresh: as many as a player keeps busy at once. Any
    // more go back to the system when their reply has left them.
    static constexpr size_t kSpares = 4;

    // Where the next bytes go; Commit says how many were put there. Throws std::bad_alloc without memory.
    std::span<char> Room() {
        if (!m_bytes) {
            m_bytes.reset(Take());
        }
        return {m_bytes.get() + m_end, kCapacity - m_end};
    }
    void Commit(size_t count) { m_end += count; }

    void Append(std::string_view bytes) {
        const std::span<char> room = Room();
        if (bytes.size() > room.size()) {
            throw std::length_error("send buffer");
        }
        std::copy(bytes.begin(), bytes.end(), room.begin());
        Commit(bytes.size());
    }

    std::string_view Pending() const { return {m_bytes.get() + m_begin, m_end - m_begin}; }
    bool IsEmpty() const { return m_begin == m_end; }

    void Consume(size_t count) {
        m_begin += count;
        if (IsEmpty()) {
            Clear();
        }
    }
    void Clear() { m_begin = m_end = 0; }

    // Drops what is still pending and returns the memory.
    void Release() {
        Clear();
        m_bytes.reset();
    }

    size_t AllocatedBytes() const { return m_bytes ? kCapacity : 0; }

private:
    // A spare, or else a new mapping.
    static char* Take();
    struct GiveBack {
        void operator()(char* bytes) const;
    };

    std::unique_ptr<char[], GiveBack> m_bytes;
    size_t m_begin = 0;
    size_t m_end = 0;
};

}  // namespace localproxy
