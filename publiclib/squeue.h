#pragma once

#include <deque>
#include <optional>

#include "publiclib/Mutex.h"

namespace publiclib {

// A queue for any number of threads. Its lock is a leaf: nothing is called while it is held.
template <class T>
class squeue {
public:
    void push_back(T value) {
        const LeafLocker lock(m_mutex);
        m_items.push_back(std::move(value));
    }

    // Appends `value` and, when that makes more than `limit` items, takes the oldest out and answers it.
    std::optional<T> push_back_bounded(T value, size_t limit) {
        const LeafLocker lock(m_mutex);
        m_items.push_back(std::move(value));
        if (m_items.size() <= limit) {
            return std::nullopt;
        }
        std::optional<T> oldest(std::move(m_items.front()));
        m_items.pop_front();
        return oldest;
    }

    std::optional<T> pop_front() {
        const LeafLocker lock(m_mutex);
        if (m_items.empty()) {
            return std::nullopt;
        }
        std::optional<T> first(std::move(m_items.front()));
        m_items.pop_front();
        return first;
    }

    void clear() {
        std::deque<T> dropped;
        const LeafLocker lock(m_mutex);
        m_items.swap(dropped);
    }

    size_t size() const {
        const LeafLocker lock(m_mutex);
        return m_items.size();
    }

private:
    mutable LeafMutex m_mutex;
    std::deque<T> m_items GUARDED_BY(m_mutex);
};

}  // namespace publiclib
