#pragma once

#include <atomic>
#include <cstdint>
#include <random>
#include <string>

#include "Task/Cdn/CdnFailover.h"
#include "Task/Cdn/M3U8Getter.h"
#include "Task/Cdn/MemoryBackOff.h"
#include "Task/Cdn/RetryBudget.h"
#include "Task/Cdn/SegmentDownloader.h"
#include "publiclib/Mutex.h"

namespace vexp2p {

// What a CdnSource needs from its scheduler. Timer thread, and only between Start and Stop.
class CdnOwner {
public:
    // A playlist whose entries have their URLs. False when the cache keeps the URLs that it had.
    virtual bool UpdateM3u8Context(const M3U8::M3u8Context& context) = 0;

    virtual void OnHttpComplete(const HttpResult& result) = 0;
    virtual void OnHttpFailed(const HttpResult& result) = 0;

    // A downloader may be free, or there is more to fetch.
    virtual void FastDownload() = 0;

protected:
    ~CdnOwner() = default;
};

// The CDN side of one task: fetches its playlist and the ranges that the scheduler chooses, moves on to another URL
// when one fails, and reports the quality of each server.
//
// Timer thread, except where noted. The lock is a leaf and guards the copies that other threads read.
class CdnSource final : private M3U8Listener {
public:
    enum class Kind { Vod, Live, LiveWithPeers };

    CdnSource(Kind kind, std::string_view urls, const TaskProfile& task, CacheManager& cache,
              publiclib::TimerBase& timer, CdnOwner& owner);

    // A run of the task begins.
    void Reset();
    // Drops every request, running or put off.
    void Stop();

    // Call it before the tick's own requests: it makes the retries that were put off possible again.
    void OnTick();

    // Both do nothing while a playlist is on its way. A refresh also leaves a playlist alone that has ended.
    void FetchPlaylist();
    void RefreshPlaylist();
    void SetEndList() { m_playlist.SetEndList(); }

    SegmentDownloader& Master() { return m_master; }
    SegmentDownloader& Slave() { return m_slave; }

    // False while segment requests are put off: until the next tick when failures have used up the retry budget, after
    // a switch until the new server's playlist has come, and for the MemoryBackOff's wait after a segment's buffer
    // could not be had. FastDownload is called again in each case, at the latest at the next tick.
    bool MayDownload() const;

    // Only on an idle downloader, and while MayDownload. False when the request failed at once, or was not made as
    // memory is short.
    bool DownloadWithHttp(SegmentDownloader& downloader, const SegmentInfo& segment, ByteRange range,
                          SegmentRequest::Marks marks);

    bool IsDownloading(int sequence) const { return m_master.IsBusyWith(sequence) || m_slave.IsBusyWith(sequence); }
    // Gives up every request for the segment.
    void CloseDownloads(int sequence);

    const CdnFailover& Failover() const { return m_failover; }

    // Any thread.
    DownloadError GetLastError() const;
    std::string GetCurrentUrl() const;

private:
    enum class PlaylistState { Idle, Fetching, PutOff };

    void OnM3u8Callback(M3U8Reply reply) override;
    void OnM3u8Return(uint64_t serial, M3U8Reply& reply);
    void OnPlaylistFailed(const M3U8Reply& reply);
    void SendPlaylistRequest();
    void RetryPlaylist();
    void ClosePlaylist();

    void OnSegmentEnd(const SegmentOutcome& outcome);
    void OnSegmentComplete(const SegmentOutcome& outcome);
    void OnSegmentFailed(const SegmentOutcome& outcome);
    void OnSegmentUnheld(const SegmentOutcome& outcome);
    void OnHttpFileSizeChanged(const SegmentOutcome& outcome);

    bool RandomSampleHit();
    void Report(Reportor::ServerType type, int tryTimes, const std::string& url, const HttpResult& result) const;
    void ReportSwitch(const std::string& oldUrl, const HttpResult& cause) const;
    void Publish();

    const bool m_isLive;
    const TaskProfile& m_task;
    CacheManager& m_cache;
    publiclib::TimerBase& m_timer;
    CdnOwner& m_owner;

    CdnFailover m_failover;
    std::minstd_rand m_random{std::random_device{}()};
    RetryBudget m_retries;
    MemoryBackOff m_memory;
    bool m_isRetrying = false;   // the last segment request brought nothing, or failed
    bool m_isSwitching = false;  // the cache still has the URLs of the server that we are leaving
    std::string m_listedUrl;     // of the playlist that the cache has its URLs from
    PlaylistState m_playlistState = PlaylistState::Idle;
    std::atomic<uint64_t> m_playlistSerial = 0;  // changes when a fetch is dropped, which makes its queued reply stale

    mutable publiclib::LeafMutex m_mutex;
    DownloadError m_publishedError GUARDED_BY(m_mutex);
    std::string m_publishedUrl GUARDED_BY(m_mutex);

    // Last, so that their callbacks have ceased when the rest goes.
    M3U8Getter m_playlist{this};
    SegmentDownloader m_master;
    SegmentDownloader m_slave;
};

}  // namespace vexp2p
