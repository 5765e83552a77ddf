#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "publiclib/Mutex.h"

namespace vexp2p {

// Which peers the process serves, over all tasks (a GetInstance singleton). It keeps
// GlobalInfo::TotalUploadChannelCount exact and within MaxUploadChannelNum. Any thread; the lock is a leaf.
class UploadSlots {
public:
    // False when every slot is taken.
    bool Acquire(const std::string& key, int64_t peerId);
    void Release(const std::string& key, int64_t peerId);

    static bool IsFull();

    // Whether the peer has a slot or could get one. A hello comes in several copies, and the first may take the last
    // slot: the others must not be refused for that.
    bool Admits(const std::string& key, int64_t peerId) const;

private:
    mutable publiclib::LeafMutex m_mutex;
    // A deleted task may share its key with a new one.
    std::multiset<std::pair<std::string, int64_t>> m_holders GUARDED_BY(m_mutex);
};

}  // namespace vexp2p
