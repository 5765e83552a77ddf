#include "Task/Cdn/CdnSource.h"

#include <functional>

#include "Config/GlobalConfig.h"
#include "Utils/Logger.h"
#include "publiclib/Tick.h"

namespace vexp2p {
namespace {

using ServerType = Reportor::ServerType;
using Step = CdnFailover::Step;

constexpr int kMasterId = 0;
constexpr int kSlaveId = 1;

SegmentDownloader::SizeRule SizeRuleOf(CdnSource::Kind kind) {
    using SizeRule = SegmentDownloader::SizeRule;
    return kind == CdnSource::Kind::LiveWithPeers ? SizeRule::CdnWins : SizeRule::MustMatch;
}

}  // namespace

CdnSource::CdnSource(Kind kind, std::string_view urls, const TaskProfile& task, CacheManager& cache,
                     publiclib::TimerBase& timer, CdnOwner& owner)
    : m_isLive(kind != Kind::Vod),
      m_task(task),
      m_cache(cache),
      m_timer(timer),
      m_owner(owner),
      m_failover(task.Key(), urls, m_isLive),
      m_master(kMasterId, SizeRuleOf(kind), task, cache, timer, std::bind_front(&CdnSource::OnSegmentEnd, this)),
      m_slave(kSlaveId, SizeRuleOf(kind), task, cache, timer, std::bind_front(&CdnSource::OnSegmentEnd, this)) {
    Publish();
}

void CdnSource::Reset() {
    m_failover.Reset();
    m_retries.Refill();
    m_memory.OnHeld();
    m_isRetrying = false;
    m_isSwitching = false;
    Publish();
}

void CdnSource::Stop() {
    ClosePlaylist();
    m_master.Close();
    m_slave.Close();
}

void CdnSource::OnTick() {
    m_retries.Refill();
    m_isRetrying = false;
    m_isSwitching = false;  // the old server is better than none, should the new one be slow to answer
    if (m_playlistState == PlaylistState::PutOff) {
        SendPlaylistRequest();
    }
}

DownloadError CdnSource::GetLastError() const {
    const publiclib::LeafLocker lock(m_mutex);
    return m_publishedError;
}

std::string CdnSource::GetCurrentUrl() const {
    const publiclib::LeafLocker lock(m_mutex);
    return m_publishedUrl;
}

void CdnSource::Publish() {
    const publiclib::LeafLocker lock(m_mutex);
    m_publishedError = m_failover.Error();
    m_publishedUrl = m_failover.Urls().Current();
}

// ---- The playlist ----

void CdnSource::FetchPlaylist() {
    if (m_playlistState != PlaylistState::Fetching) {
        SendPlaylistRequest();
    }
}

void CdnSource::RefreshPlaylist() {
    if (m_playlistState == PlaylistState::Idle && !m_playlist.IsEndList()) {
        SendPlaylistRequest();
    }
}

void CdnSource::SendPlaylistRequest() {
    if (m_failover.Urls().IsEmpty()) {
        m_playlistState = PlaylistState::Idle;
        return;
    }
    m_playlistState = PlaylistState::Fetching;
    m_playlist.SendHttpRequest(m_failover.Urls().Current());
}

void CdnSource::RetryPlaylist() {
    ClosePlaylist();
    if (m_retries.Take(m_failover.Urls().Size())) {
        SendPlaylistRequest();
    } else {
        m_playlistState = PlaylistState::PutOff;
    }
}

void CdnSource::ClosePlaylist() {
    m_playlist.Close();
    ++m_playlistSerial;
    m_playlistState = PlaylistState::Idle;
}

void CdnSource::OnM3u8Callback(M3U8Reply reply) {
    m_timer.AddEvent(
        [this, serial = m_playlistSerial.load(), reply = std::move(reply)]() mutable { OnM3u8Return(serial, reply); });
}

void CdnSource::OnM3u8Return(uint64_t serial, M3U8Reply& reply) {
    if (serial != m_playlistSerial) {
        return;
    }
    m_playlistState = PlaylistState::Idle;

    M3U8::M3u8Context context = M3U8::ParseM3U8(reply.text);
    // A live playlist may fill later; a VOD one is fetched once, and the player would wait for ever.
    if (reply.http.error == HttpError::None && context.lsExtInf.empty() && !m_isLive) {
        reply.http.error = HttpError::BadReply;
    }
    if (reply.http.error != HttpError::None) {
        OnPlaylistFailed(reply);
        return;
    }

    if (!m_isLive) {
        Report(ServerType::Playlist, m_failover.PlaylistFailures(), reply.url, reply.http);
    }
    m_failover.OnPlaylistReceived(reply.http);
    Publish();
    M3U8Getter::MakeUrl(reply.http.source, context);
    if (m_owner.UpdateM3u8Context(context)) {
        m_listedUrl = reply.url;
    }
    m_isSwitching = false;
    m_owner.FastDownload();
}

void CdnSource::OnPlaylistFailed(const M3U8Reply& reply) {
    Report(ServerType::Playlist, m_failover.PlaylistFailures() + 1, reply.url, reply.http);
    const Step step = m_failover.OnPlaylistFailed(reply.http);
    Publish();
    if (step == Step::Switched) {
        ReportSwitch(reply.url, reply.http);
    }
    RetryPlaylist();
}

// ---- Segments ----

bool CdnSource::MayDownload() const {
    return !m_isSwitching && !m_memory.IsWaiting(publiclib::Tick::GetUpTimeMS()) &&
           (!m_isRetrying || m_retries.HasLeft(m_failover.Urls().Size()));
}

bool CdnSource::DownloadWithHttp(SegmentDownloader& downloader, const SegmentInfo& segment, ByteRange range,
                                 SegmentRequest::Marks marks) {
    if (m_memory.IsWaiting(publiclib::Tick::GetUpTimeMS())) {
        return false;
    }
    if (m_isRetrying) {
        m_retries.Take(m_failover.Urls().Size());
    }
    const bool started = downloader.Start({segment.sequence, range, marks, segment.url, m_listedUrl});
    m_isRetrying = m_isRetrying || !started;
    return started;
}

void CdnSource::CloseDownloads(int sequence) {
    for (SegmentDownloader* downloader : {&m_master, &m_slave}) {
        if (downloader->IsBusyWith(sequence)) {
            downloader->Close();
        }
    }
}

void CdnSource::OnSegmentEnd(const SegmentOutcome& outcome) {
    const HttpError error = outcome.http.error;
    m_isRetrying = error != HttpError::None || !outcome.madeProgress;
    if (error == HttpError::None) {
        OnSegmentComplete(outcome);
    } else if (outcome.isUnheld) {
        OnSegmentUnheld(outcome);
    } else if (error == HttpError::SizeChanged) {
        OnHttpFileSizeChanged(outcome);
    } else {
        OnSegmentFailed(outcome);
    }
}

void CdnSource::OnSegmentComplete(const SegmentOutcome& outcome) {
    if (RandomSampleHit()) {
        Report(ServerType::Segment, m_failover.SegmentFailures(), outcome.request.url, outcome.http);
    }
    m_failover.OnSegmentComplete(outcome.http);
    m_memory.OnHeld();
    Publish();
    m_owner.OnHttpComplete(outcome.http);
    m_owner.FastDownload();
}

void CdnSource::OnSegmentFailed(const SegmentOutcome& outcome) {
    const SegmentRequest& request = outcome.request;
    m_owner.OnHttpFailed(outcome.http);
    Report(ServerType::Segment, m_failover.SegmentFailures() + 1, request.url, outcome.http);

    const std::string currentUrl = m_failover.Urls().Current();
    const bool isSuperseded = request.playlistUrl != currentUrl &&
                              (m_playlistState != PlaylistState::Idle || request.playlistUrl != m_listedUrl);
    const Step step =
        m_failover.OnSegmentFailed(outcome.http, {request.playlistUrl, outcome.madeProgress, isSuperseded});
    Publish();
    if (step == Step::Switched) {
        ReportSwitch(currentUrl, outcome.http);
        m_isSwitching = true;
        RetryPlaylist();
    } else if (step == Step::Stay) {
        m_owner.FastDownload();
    }
}

// The device is short of memory. Another server would not help, and asking again at once would only fetch the same
// bytes for nothing, so the task waits, and tells the application why nothing comes.
void CdnSource::OnSegmentUnheld(const SegmentOutcome& outcome) {
    m_memory.OnUnheld(publiclib::Tick::GetUpTimeMS());
    LOG_ERROR("keyid: %s, ts(%d) cannot be held, no memory, the CDN is asked again in %d ms", m_task.Key(),
              outcome.request.sequence, m_memory.WaitMs());
    m_owner.OnHttpFailed(outcome.http);
    Report(ServerType::Segment, m_failover.SegmentFailures() + 1, outcome.request.url, outcome.http);
    m_failover.OnSegmentUnheld(outcome.http);
    Publish();
}

// The segment is another file now, so whatever has come of the old one goes, and what is still coming too.
void CdnSource::OnHttpFileSizeChanged(const SegmentOutcome& outcome) {
    const int sequence = outcome.request.sequence;
    m_failover.NoteStatus(outcome.http);
    Report(ServerType::Segment, m_failover.SegmentFailures(), outcome.request.url, outcome.http);
    CloseDownloads(sequence);
    m_cache.ClearTsCache(sequence);
    m_owner.FastDownload();
}

// ---- Quality reports ----

bool CdnSource::RandomSampleHit() {
    const int interval = GlobalConfig::RandomSampleInterval;
    return interval > 0 && std::uniform_int_distribution(1, interval)(m_random) == 1;
}

void CdnSource::Report(ServerType type, int tryTimes, const std::string& url, const HttpResult& result) const {
    Reportor::TaskQuality quality = m_task.NewQuality();
    quality.tryTimes = tryTimes;
    quality.switchUrlTimes = m_failover.SwitchCount();
    quality.url = url;
    quality.server = result.server;
    quality.errCode = static_cast<int>(result.error);
    quality.svrRetCode = result.httpStatus;
    quality.svrErrorCode = result.serverError;
    quality.elapse = result.elapse;
    publiclib::GetInstance<Reportor>()->ReportTaskQuality(type, quality);
}

void CdnSource::ReportSwitch(const std::string& oldUrl, const HttpResult& cause) const {
    Report(ServerType::UrlSwitch, m_failover.SegmentFailures(), oldUrl,
           {.error = cause.error, .httpStatus = cause.httpStatus, .serverError = cause.serverError});
}

}  // namespace vexp2p
