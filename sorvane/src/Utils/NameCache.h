#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace vexp2p {

// Answers kept by name, at most `capacity` of them: storing one more drops the one used least recently. No lock; the
// owner guards it.
template <class Value>
class NameCache {
public:
    explicit NameCache(size_t capacity) : m_capacity(capacity) {}

    // Null when `name` is not kept. Counts as a use.
    const Value* Find(const std::string& name) {
        const auto found = m_index.find(name);
        if (found == m_index.end()) {
            return nullptr;
        }
        m_entries.splice(m_entries.begin(), m_entries, found->second);
        return &found->second->second;
    }

    // Replaces what is kept under `name`.
    void Store(const std::string& name, Value value) {
        if (const auto found = m_index.find(name); found != m_index.end()) {
            found->second->second = std::move(value);
            m_entries.splice(m_entries.begin(), m_entries, found->second);
            return;
        }
        if (m_entries.size() >= m_capacity && !m_entries.empty()) {
            m_index.erase(m_entries.back().first);
            m_entries.pop_back();
        }
        m_entries.emplace_front(name, std::move(value));
        m_index.emplace(name, m_entries.begin());
    }

private:
    using Entries = std::list<std::pair<std::string, Value>>;

    const size_t m_capacity;
    Entries m_entries;  // the most recently used first
    std::unordered_map<std::string, typename Entries::iterator> m_index;
};

}  // namespace vexp2p
