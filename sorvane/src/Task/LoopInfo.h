#pragma once

#include <algorithm>

namespace vexp2p {

// Where the player stands in the loop channel. The segments of all loop tasks are numbered in one sequence, the loop
// numbers: segment i of the current task has the number submitTSNum + i.
struct LoopInfo {
    int submitTSNum = 0;    // segments of the tasks that are played out
    int curLoopSID = -1;    // the loop number that the player asked for last
    int curActualSID = -1;  // the same, counted from the current task's first segment
    int requestTimes = 0;   // repeated size requests for it, since the last read
    int curStartTime = 0;   // seconds into the first video
    bool isFirstCommitM3u8 = true;

    // Counts a size request. False when the player has asked in vain so often that the segment is given up: the
    // position is then the segment after it.
    bool OnSizeRequest(int loopNumber);
    void OnRead(int loopNumber);

    // The first video begins at its segment `index`.
    void StartAt(int index);

    // The current task, of `tsCount` segments, is played out.
    void Commit(int tsCount);

    // A player may open the next task's first segment while it still reads the last of this one, but no later one.
    bool HasLeftBehind(int tsCount) const { return curLoopSID - submitTSNum > tsCount; }

    // The loop number at the top of the playlist.
    int WindowStart() const { return std::max(curLoopSID, submitTSNum); }

    // How many segments of the next task the playlist has room for, after those of a current task of `tsCount`.
    int RoomForNextTask(int tsCount) const;

private:
    void MoveTo(int loopNumber);
};

}  // namespace vexp2p
