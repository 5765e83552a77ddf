#pragma once

#include "Cache/CacheManager.h"
#include "Task/Cdn/TaskProfile.h"
#include "Task/Cdn/TorrentState.h"
#include "ZKR/ZKRGetter.h"
#include "publiclib/Timer.h"

namespace vexp2p {

// Keeps the segments ahead of the player supplied with torrents, without which peers cannot be asked for them.
// Timer thread; the TCP thread only posts the replies.
class TorrentFetcher final : private ZKRListener {
public:
    TorrentFetcher(const TaskProfile& task, CacheManager& cache, publiclib::TimerBase& timer)
        : m_task(task), m_cache(cache), m_timer(timer) {}

    void Reset();
    // A reply that is already queued is still handled.
    void Close() { m_getter.Close(); }

    // Asks for the first of them that has none.
    void GetTorrentFile();

    bool HasFileList() const { return m_state.HasFiles(); }

private:
    void OnZkrCallback(ZKRResult result) override;
    void OnZkrReturn(const ZKRResult& fetched);
    int ParseZkrRsp(const ZKRResult& fetched);
    void Report(const ZKRResult& fetched, int errCode) const;

    const TaskProfile& m_task;
    CacheManager& m_cache;
    publiclib::TimerBase& m_timer;
    TorrentState m_state;
    int m_nZkrSvrErrCode = 0;  // of the last reply that could be decoded
    int m_askedIndex = 0;      // the position of the segment that the request under way is for
    ZKRGetter m_getter{this};
};

}  // namespace vexp2p
