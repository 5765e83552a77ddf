#pragma once

#include <functional>
#include <vector>

#include "Global/Types.h"
#include "Stun/NatTest.h"
#include "Utils/ElapseStats.h"
#include "Utils/SavedResults.h"
#include "publiclib/Mutex.h"
#include "publiclib/Singleton.h"
#include "publiclib/Thread.h"

namespace vexp2p {

// Finds out GlobalInfo::NatType, on a thread of its own, and remembers it for each public address in "stun.dat" (a
// GetInstance singleton). Any thread may call the public operations; everything private belongs to its own thread.
class StunHelper {
public:
    // Called on the STUN thread when a test has given the type.
    void SetListener(std::function<void()> onStunOK);

    // One run, which ends when the type is known. Never waits.
    void Start() { m_thread.Start(); }
    void Stop() { m_thread.Join(); }
    bool IsRunning() const { return m_thread.IsRunning(); }

private:
    using NatInfo = SavedResult<uint8_t>;  // of an eNatType

    void StunThread();
    void TestUntilKnown(uint32_t publicIp);
    static stun::NatTestResult Stun(publiclib::Endpoint& server, tagElapseStats& elapse);
    void NotifyListener();

    void LoadNatInfo();
    void SaveNatInfo();
    void CheckNatInfo(uint32_t publicIp);

    publiclib::LeafMutex m_listenerMutex;
    std::function<void()> m_listener GUARDED_BY(m_listenerMutex);

    std::vector<NatInfo> m_records;
    publiclib::ThreadT<StunHelper> m_thread{"dvx-stun", this, &StunHelper::StunThread};
};

}  // namespace vexp2p
