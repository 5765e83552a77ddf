// The peer side of HLSVodScheduler.
#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "PeerServer/PeerServer.h"
#include "Task/Scheduler/HLSVodScheduler.h"
#include "Utils/Logger.h"

#include "publiclib/Numbers.h"
#include "publiclib/Tick.h"

namespace vexp2p {
namespace {

bool DoesNetworkAllowPeers() {
    return GlobalInfo::NetworkState == VEXP2P_NETWORK_PEERS_ALLOWED;
}

}  // namespace

bool HLSVodScheduler::IsEmergency() const {
    return m_windows.IsEmergency(TimesInHand().RemainTime());
}

P2PFlag HLSVodScheduler::GetP2PFlag() const {
    if (!DoesNetworkAllowPeers()) {
        return P2PFlag::WrongNetwork;
    }
    if (!m_task.IsP2PEnable()) {
        return P2PFlag::Disabled;
    }
    if (!m_torrents.HasFileList()) {
        return P2PFlag::NoTorrent;
    }
    return m_swarm->GetPeerPoolSize() == 0 ? P2PFlag::NoPeers : P2PFlag::None;
}

void HLSVodScheduler::SchedulePeers(int tick, const CacheFigures& figures) {
    if (!m_task.IsP2PEnable() || !GlobalConfig::IsP2PTime() || !DoesNetworkAllowPeers()) {
        return;
    }
    AdjustEmergencyTime(figures);
    P2PRoutineWork(tick, figures);
    if (m_swarm->GetConnectedPeerNum() > 0 && Demand().CanP2PDownload(m_windows)) {
        P2PSchedule();
    }
}

void HLSVodScheduler::AdjustEmergencyTime(const CacheFigures& figures) {
    if (m_swarm->GetConnectedPeerNum() == 0) {
        m_windows.Widen();
    } else if (m_windows.AdjustEmergencyTime(m_speeds.Get().p2p, figures.codeRate)) {
        LOG_INFO(
            "P2PKey: %s, EmergencyTime: %d, SafePlayTime: %d, m_nLastHttpSpeed: %d KB/S, m_iLastFiveP2PAvgSpeed: %d "
            "KB/S",
            m_task.Key(), m_windows.EmergencyTime(), m_windows.SafePlayTime(),
            m_windows.LastHttpSpeed() / publiclib::kKiB, m_windows.AverageP2PSpeed() / publiclib::kKiB);
    }
}

void HLSVodScheduler::P2PRoutineWork(int tick, const CacheFigures& figures) {
    if (tick > 0 && IsEvery(tick, GlobalConfig::ExchangeBitmapInterval)) {
        m_swarm->ExchangeBitmap(figures);
    }
    ReportFileIDIfDue(tick);
    if (IsEvery(tick, GlobalConfig::ZKRInterval)) {
        m_torrents.GetTorrentFile();
    }
    m_swarm->CheckP2PTimeoutRequest();
    QuerySeedIfDue();
    if (m_swarm->GetConnectedPeerNum() < GlobalConfig::MaxConnectedPeerNum) {
        m_swarm->ConnectPeer();
    }
}

void HLSVodScheduler::QuerySeedIfDue() {
    if (const std::optional<SegmentInfo> next = FirstOf(m_cache.GetUnfinishedCache(1)); next && next->hasTorrent) {
        m_strDownloadingFileID = next->fileId;
    }
    if (!m_swarm->CountDownSeedQuery() || m_strDownloadingFileID.empty()) {
        return;
    }
    if (m_strDownloadingFileID != m_strLastQueryFileID || m_swarm->GetPeerPoolSize() < GlobalConfig::MaxPeerPoolNum) {
        m_swarm->QuerySeed(m_strDownloadingFileID);
        m_strLastQueryFileID = m_strDownloadingFileID;
    }
}

void HLSVodScheduler::P2PSchedule() {
    if (m_windows.IsMixTime(TimesInHand().RemainTime())) {
        FillHoleWithHttp();
    }
    m_swarm->UpdateBlockInfo();
    m_swarm->ChooseBlocksWithPeers();
}

// A span too small for a request of its own is left to the replies that are still on their way.
void HLSVodScheduler::FillHoleWithHttp() {
    if (m_cdn.Slave().IsBusy() || !m_cdn.MayDownload()) {
        return;
    }
    const std::optional<SegmentInfo> segment = FirstOf(m_cache.GetUnfinishedCache(1));
    if (!segment || m_cdn.Master().HasMarked(segment->sequence)) {
        return;
    }
    const std::optional<PieceSpan> robbed = m_swarm->RobP2PFrontPieces(segment->sequence);
    if (!robbed || robbed->last < robbed->first) {
        return;
    }
    const ByteRange range = BytesOf(*robbed, *segment);
    if (range.end - range.begin > GlobalConfig::HttpMinFileHoleSize &&
        m_cdn.DownloadWithHttp(m_cdn.Slave(), *segment, range, SegmentRequest::Marks::Robbed)) {
        LOG_INFO("P2PKey: %s, slave http rob p2p pieces, download ts(%d), range: %d-%d, length: %d", m_task.Key(),
                 segment->sequence, range.begin, range.end, LengthOf(range));
    }
}

// A report that the tracker has not acknowledged is made again when the back-off allows, as a full one if it was, and
// from what the tracker may hold after it: a full one starts from nothing only after a login. Until then no other
// goes, except the full one after a login.
void HLSVodScheduler::ReportFileIDIfDue(int tick) {
    if (m_reportRetry.Ticket() != 0 && m_reportRetry.OnOutcome(m_tracker->TakeReportOutcome(m_reportRetry.Ticket()))) {
        m_reportedFileIDs.OnAcknowledged();
    }
    if (m_reportRetry.IsDue(publiclib::Tick::GetUpTimeMS())) {
        // Logged out, it waits for the login rather than say on every tick that it cannot go.
        if (m_tracker->IsLoggedIn()) {
            ReportFileID(m_cache.GetFileIDs(), m_isFullReportOwed);
        }
    } else if (tick > 0 && IsEvery(tick, GlobalConfig::ReportFileIDInterval) && !m_reportRetry.IsOwed()) {
        ReportFileID(false);
    }
}

void HLSVodScheduler::OnPeerServerLoginOK() {
    m_reportRetry.Forget();
    ReportFileID(true);
}

void HLSVodScheduler::ReportFileID(bool full) {
    if (full) {
        m_reportedFileIDs.SetReported({});
    }
    ReportFileID(m_cache.GetFileIDs(), full);
}

void HLSVodScheduler::ReportFileID(ReportedFileIDs::Set held, bool full) {
    const ReportedFileIDs::Difference change = m_reportedFileIDs.DifferenceTo(held);
    if (change.IsEmpty()) {
        // The tracker holds what we hold: nothing is owed.
        m_reportRetry.Forget();
        return;
    }
    if (m_reportedFileIDs.IsEmpty()) {
        LOG_INFO("P2PKey: %s, taskID: %d, report full file id: %s", m_task.Key(), m_task.Id(),
                 StringVector2String(change.added).c_str());
    } else {
        LOG_INFO("P2PKey: %s, taskID: %d, report file added id: %s, deleted id: %s", m_task.Key(), m_task.Id(),
                 StringVector2String(change.added).c_str(), StringVector2String(change.removed).c_str());
    }
    ReportTicket ticket = 0;
    // Not logged in, nothing went: the login makes a full report.
    if (m_tracker->ReportFileID(change.added, change.removed, full, &ticket) != TrackerError::NotLoggedIn) {
        m_reportedFileIDs.OnReported(std::move(held), change);
        m_reportRetry.OnMade(ticket, publiclib::Tick::GetUpTimeMS(), GlobalConfig::ReportFileIDInterval);
        m_isFullReportOwed = full;
    }
}

}  // namespace vexp2p
