#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>

#include "publiclib/Socket.h"

namespace vexp2p {

// The requests that wait for their replies, and which reply answers one. A reply counts only from the address that its
// request went to, and once; a request is opened before it is sent, so a reply received before that finds nothing.
// Anyone can send a datagram in a server's name, so this is what keeps a forger out of every moment but the one
// between a request and its real reply. `Key` tells the kinds apart (a command, or a command and a file). Plain value.
template <class Key>
class OpenRequests {
public:
    // Beyond this many, the oldest request is given up, so that requests whose replies were lost do not pile up.
    explicit OpenRequests(size_t limit) : m_limit(limit) {}

    // Another request of `key` waits, besides those before it.
    void Open(const Key& key, publiclib::Endpoint to) {
        m_open.push_back({key, to});
        if (m_open.size() > m_limit) {
            m_open.pop_front();
        }
    }

    // The one request of `key` that waits: those before it are given up.
    void Replace(const Key& key, publiclib::Endpoint to) {
        Close(key);
        Open(key, to);
    }

    // Whether a reply of `key` from `from` answers a waiting request, the oldest first. That one waits no more.
    bool Answer(const Key& key, publiclib::Endpoint from) {
        return Take([&](const Entry& entry) { return entry.key == key && entry.to == from; });
    }

    // The same for a reply from a server that the one asked has named to answer for it.
    bool AnswerFromAnywhere(const Key& key) {
        return Take([&](const Entry& entry) { return entry.key == key; });
    }

    // The newest request of `key` was not sent after all.
    void Withdraw(const Key& key) {
        const auto newest =
            std::find_if(m_open.rbegin(), m_open.rend(), [&](const Entry& entry) { return entry.key == key; });
        if (newest != m_open.rend()) {
            m_open.erase(std::next(newest).base());
        }
    }

    void Close(const Key& key) {
        std::erase_if(m_open, [&](const Entry& entry) { return entry.key == key; });
    }

    void Clear() { m_open.clear(); }

    bool IsOpen(const Key& key) const {
        return std::ranges::any_of(m_open, [&](const Entry& entry) { return entry.key == key; });
    }

private:
    struct Entry {
        Key key;
        publiclib::Endpoint to;
    };

    template <class Predicate>
    bool Take(Predicate matches) {
        const auto found = std::ranges::find_if(m_open, matches);
        if (found == m_open.end()) {
            return false;
        }
        m_open.erase(found);
        return true;
    }

    const size_t m_limit;
    std::deque<Entry> m_open;  // the oldest first
};

}  // namespace vexp2p
