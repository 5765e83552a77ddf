#pragma once

#include <vector>

#include "ZKR/TorrentReply.h"

namespace vexp2p {

// What a task has learnt from the torrent server, and whether asking again is worth while.
class TorrentState {
public:
    // A run of the task begins: the failures are forgotten, the file list is not.
    void Reset();

    bool MayAsk() const;
    // `errCode` is 0, a ZKRError or a TorrentResult.
    void OnResult(int errCode);
    int ErrorTimes() const { return m_nZkrErrorTimes; }

    // The first list that is not empty stays.
    void SetFiles(std::vector<FILEID> files);
    bool HasFiles() const { return !m_vecFileID.empty(); }

    // How many unfinished segments are to have their torrent in hand.
    int LookAhead() const { return HasFiles() ? m_vecFileID.front().segmentCount : 1; }

    // The file that holds the segment at `segmentIndex` of the playlist, the last for one beyond them all; -1 without
    // a file list.
    int GetFileIDIndex(int segmentIndex) const;

private:
    std::vector<FILEID> m_vecFileID;
    int m_nZkrErrCode = 0;
    int m_nZkrErrorTimes = 0;
};

}  // namespace vexp2p
