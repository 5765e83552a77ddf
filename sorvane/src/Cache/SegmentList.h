#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "Cache/TSCache.h"

namespace vexp2p {

// Owns segments with consecutive sequence numbers, so that finding one is a subtraction. No lock of its own: the cache
// lock guards it, and what it hands out is valid only under that lock.
class SegmentList {
public:
    bool empty() const { return m_segments.empty(); }
    int size() const { return static_cast<int>(m_segments.size()); }
    auto begin() const { return m_segments.begin(); }
    auto end() const { return m_segments.end(); }
    TSCache& operator[](int index) const { return *m_segments[index]; }

    int FirstSequence() const { return empty() ? kNoSequence : m_segments.front()->Sequence(); }
    int LastSequence() const { return empty() ? kNoSequence : m_segments.back()->Sequence(); }

    std::optional<int> GetSequenceIndex(int64_t sequence) const {
        if (empty() || sequence < FirstSequence() || sequence > LastSequence()) {
            return std::nullopt;
        }
        return static_cast<int>(sequence - FirstSequence());
    }

    // Null when not listed.
    TSCache* Find(int64_t sequence) const {
        const std::optional<int> index = GetSequenceIndex(sequence);
        return index ? &(*this)[*index] : nullptr;
    }

    // Unless the list is empty, the segment's sequence must follow the last one.
    void PushBack(std::unique_ptr<TSCache> segment) { m_segments.push_back(std::move(segment)); }
    void PopFront() { m_segments.pop_front(); }
    void Clear() { m_segments.clear(); }

private:
    std::deque<std::unique_ptr<TSCache>> m_segments;
};

}  // namespace vexp2p
