#include "Task/LoopInfo.h"

#include "Config/GlobalConfig.h"

namespace vexp2p {

bool LoopInfo::OnSizeRequest(int loopNumber) {
    if (loopNumber != curLoopSID) {
        requestTimes = 0;
    } else if (requestTimes < std::max(GlobalConfig::RequestSameTSTimes.load(), 1)) {
        ++requestTimes;
    } else {
        requestTimes = 0;
        MoveTo(loopNumber + 1);
        return false;
    }
    MoveTo(loopNumber);
    return true;
}

void LoopInfo::OnRead(int loopNumber) {
    requestTimes = 0;
    MoveTo(loopNumber);
}

void LoopInfo::StartAt(int index) {
    curLoopSID = submitTSNum + index;
    isFirstCommitM3u8 = false;
}

void LoopInfo::Commit(int tsCount) {
    submitTSNum += tsCount;
    if (curLoopSID >= submitTSNum) {
        MoveTo(curLoopSID);
    }
}

int LoopInfo::RoomForNextTask(int tsCount) const {
    const int ahead = tsCount - curActualSID;
    const int window = GlobalConfig::MaxM3u8TsSumitNum;
    return submitTSNum < curLoopSID && ahead >= 0 && ahead < window ? window - ahead : 0;
}

void LoopInfo::MoveTo(int loopNumber) {
    curLoopSID = loopNumber;
    curActualSID = loopNumber - submitTSNum;
}

}  // namespace vexp2p
