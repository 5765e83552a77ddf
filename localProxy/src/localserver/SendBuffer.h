#pragma once

#include <algorithm>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>

namespace localproxy {

// The bytes of one connection on their way to the socket. The engine copies straight into it, and it is refilled only
// once it has drained, so a slow player costs kCapacity and no more.
class SendBuffer {
public:
    // Large enough to make system calls cheap, small enough to still be in the processor's cache when it is sent.
    static constexpr size_t kCapacity = 256 * 1024;

    // Where the next bytes go; Commit says how many were put there.
    std::span<char> Room() {
        if (!m_bytes) {
            m_bytes = std::make_unique_for_overwrite<char[]>(kCapacity);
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

    size_t AllocatedBytes() const { return m_bytes ? kCapacity : 0; }

private:
    std::unique_ptr<char[]> m_bytes;
    size_t m_begin = 0;
    size_t m_end = 0;
};

}  // namespace localproxy
