/*
 * Fetches torrents for unfinished segments and puts them into the cache. GetTorrentFile sends at
 * most one request per call, when none is running and m_state allows it; the callback only queues
 * an event, and OnZkrReturn then parses the reply, tells m_state the outcome and reports it.
 */
#include "Task/Cdn/TorrentFetcher.h"

#include "Utils/Logger.h"

namespace vexp2p {

void TorrentFetcher::Reset() {
    m_state.Reset();
    m_nZkrSvrErrCode = 0;
}

void TorrentFetcher::GetTorrentFile() {
    if (m_getter.IsWorking() || !m_state.MayAsk()) {
        return;
    }
    for (const SegmentInfo& segment : m_cache.GetUnfinishedCache(m_state.LookAhead())) {
        if (!segment.hasTorrent) {
            const int file = m_state.GetFileIDIndex(segment.index);
            // Kept for the reply, as ParseZkrRsp passes it to SetTorrent.
            m_askedIndex = segment.index;
            // Both numbers count from 1 in the request: index 0 in file 0 is asked for as 1 and 1.
            const ZKRResult request = m_getter.GetResourceZkr(m_task.Key(), file + 1, segment.index + 1);
            if (request.error == ZKRError::DnsFailed) {
                m_state.OnResult(static_cast<int>(request.error));  // as any failure of the fetch, toward the limit
            }
            if (request.error != ZKRError::None) {
                Report(request, static_cast<int>(request.error));
            }
            return;
        }
    }
}

void TorrentFetcher::OnZkrCallback(ZKRResult result) {
    m_timer.AddEvent([this, result = std::move(result)] { OnZkrReturn(result); });
}

void TorrentFetcher::OnZkrReturn(const ZKRResult& fetched) {
    int errCode = static_cast<int>(fetched.error);
    if (errCode != 0) {
        LOG_ERROR("P2PKey: %s, taskID: %d, get torrent failed !!! errCode = %d", m_task.Key(), m_task.Id(), errCode);
    } else {
        errCode = ParseZkrRsp(fetched);
    }
    // Gets the fetch error or, if the fetch succeeded, the parse result. It precedes Report, which
    // reads ErrorTimes from the same state.
    m_state.OnResult(errCode);
    Report(fetched, errCode);
}

int TorrentFetcher::ParseZkrRsp(const ZKRResult& fetched) {
    TorrentReply reply = ReadTorrentReply(m_task.Key(), fetched, m_cache.GetFigures().segmentCount);
    // An undecodable reply leaves the last server code in place.
    if (reply.error != ZKRError::DecodeFailed) {
        m_nZkrSvrErrCode = reply.serverError;
    }
    // Done before the error check, so a reply with an error hands over its file list too.
    m_state.SetFiles(std::move(reply.files));
    if (reply.error != ZKRError::None) {
        if (reply.error == ZKRError::CheckFailed) {
            LOG_ERROR("P2PKey: %s, taskID: %d, parse zkr failed !!!", m_task.Key(), m_task.Id());
        }
        return static_cast<int>(reply.error);
    }

    const int errCode = static_cast<int>(m_cache.SetTorrent(reply.torrents, m_askedIndex));
    if (errCode == 0) {
        LOG_INFO("P2PKey: %s, taskID: %d, Set torrent ok", m_task.Key(), m_task.Id());
    } else {
        LOG_ERROR("P2PKey: %s, taskID: %d, Set torrent failed !!! errCode = %d", m_task.Key(), m_task.Id(), errCode);
    }
    return errCode;
}

void TorrentFetcher::Report(const ZKRResult& fetched, int errCode) const {
    Reportor::TaskQuality quality = m_task.NewQuality();
    quality.tryTimes = m_state.ErrorTimes();
    quality.server = fetched.server;
    quality.errCode = errCode;
    quality.svrRetCode = m_nZkrSvrErrCode;
    quality.elapse = fetched.elapse;
    publiclib::GetInstance<Reportor>()->ReportTaskQuality(Reportor::ServerType::Torrent, quality);
}

}  // namespace vexp2p
