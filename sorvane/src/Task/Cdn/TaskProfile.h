#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "Reportor/Reportor.h"
#include "Task/Cdn/TaskParams.h"
#include "publiclib/Mutex.h"

namespace vexp2p {

// Who a scheduler works for, as its logs and reports say it. Any thread; the lock is a leaf and guards the play id.
class TaskProfile {
public:
    explicit TaskProfile(const TaskParams& params)
        : m_key(params.p2pKey), m_isKeyDegenerate(params.isKeyDegenerate), m_id(params.id), m_type(params.type) {}

    const char* Key() const { return m_key.c_str(); }
    bool IsKeyDegenerate() const { return m_isKeyDegenerate; }

    int Id() const { return m_id; }
    void SetId(int id) { m_id = id; }

    TaskType Type() const { return m_type; }
    // Answers the type it had.
    TaskType SetType(TaskType type) { return m_type.exchange(type); }

    bool IsCharge() const { return m_isCharge; }
    void SetIsCharge(bool isCharge) { m_isCharge = isCharge; }

    std::string PlayID() const;
    void SetPlayID(std::string_view playId);

    // Whether this task may take anything from peers.
    bool IsP2PEnable() const;

    // A quality report with the task's own fields filled in.
    Reportor::TaskQuality NewQuality() const;

private:
    const std::string m_key;
    const bool m_isKeyDegenerate;
    std::atomic<int> m_id;
    std::atomic<TaskType> m_type;
    std::atomic<bool> m_isCharge = false;

    mutable publiclib::LeafMutex m_mutex;
    std::string m_playId GUARDED_BY(m_mutex);
};

// The video id in a resource key: what stands before its first ".".
std::string GetVid(std::string_view p2pKey);

}  // namespace vexp2p
