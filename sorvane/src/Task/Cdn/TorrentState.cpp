#include "Task/Cdn/TorrentState.h"

#include "Config/GlobalConfig.h"

namespace vexp2p {

void TorrentState::Reset() {
    m_nZkrErrCode = 0;
    m_nZkrErrorTimes = 0;
}

// A size mismatch means that the server describes another encoding of the video, which asking again will not change.
bool TorrentState::MayAsk() const {
    return m_nZkrErrorTimes < GlobalConfig::ZKRMaxErrorTimes &&
           m_nZkrErrCode != static_cast<int>(TorrentResult::SizeMismatch);
}

void TorrentState::OnResult(int errCode) {
    m_nZkrErrCode = errCode;
    m_nZkrErrorTimes = errCode == 0 ? 0 : m_nZkrErrorTimes + 1;
}

void TorrentState::SetFiles(std::vector<FILEID> files) {
    if (!HasFiles()) {
        m_vecFileID = std::move(files);
    }
}

int TorrentState::GetFileIDIndex(int segmentIndex) const {
    int64_t rest = segmentIndex;
    int file = -1;
    for (const FILEID& entry : m_vecFileID) {
        ++file;
        rest -= entry.segmentCount;
        if (rest < 0) {
            break;
        }
    }
    return file;
}

}  // namespace vexp2p
