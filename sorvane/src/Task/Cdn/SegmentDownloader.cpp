/*
 * Carries out one ranged segment request at a time and hands its end to the timer as an event.
 * Start marks the pieces and sends; the HTTP callbacks write size and bytes into the cache and
 * record in atomics what happened; PostEnd queues the end together with the current serial.
 * HandleEnd ignores an end whose serial is outdated, so a closed request, or a second end for the
 * same one, has no effect. Close and HandleEnd both finish through Release, which clears the
 * request and gives its marks back.
 */
#include "Task/Cdn/SegmentDownloader.h"

#include <cinttypes>
#include <new>
#include <utility>

#include "Config/GlobalConfig.h"
#include "Utils/Logger.h"

namespace vexp2p {

SegmentDownloader::SegmentDownloader(int id, SizeRule sizeRule, const TaskProfile& task, CacheManager& cache,
                                     publiclib::TimerBase& timer, OnEnd onEnd)
    : m_sizeRule(sizeRule), m_task(task), m_cache(cache), m_timer(timer), m_onEnd(std::move(onEnd)), m_http(this, id) {}

bool SegmentDownloader::Start(SegmentRequest request) {
    const int sequence = request.sequence;
    const ByteRange range = request.range;
    // Looked up before any piece is marked; MadeProgress compares it with the gap that is left at
    // the end.
    m_gapAtStart = m_cache.GetFirstHttpRange(sequence);
    m_fileSize = 0;  // a reply that never names its size may be any file, an error page too, and is not stored
    m_hasStored = false;
    m_isUnheld = false;
    if (request.marks == SegmentRequest::Marks::Own) {
        if (m_cache.GetTsSize(sequence) > 0) {
            m_cache.SetRangeState(sequence, range, PieceState::HttpRequested);
        } else {
            // With None, Release has no marks to take back and HasMarked answers false for this
            // request.
            request.marks = SegmentRequest::Marks::None;  // there are no pieces yet
        }
    }
    // From here on IsBusy is true, and stays so after a failed send until the posted end has been
    // handled.
    m_request = std::move(request);

    // A segment that could never fit fails like any broken reply, and the next URL is tried.
    m_http.SetMaxFileSize(MaxSegmentSize());
    const HttpError error = m_http.SendRequest(sequence, m_request->url, range.begin, range.end,
                                               HttpDownloader::kTimeoutMs, GlobalConfig::HttpKeepAlive);
    if (error == HttpError::None) {
        LOG_INFO("keyid: %s, http[%d] download ts(%d) send request ok", m_task.Key(), GetId(), sequence);
        return true;
    }
    LOG_ERROR("keyid: %s, http[%d] download ts(%d) failed, send request failed !!! rc = %d", m_task.Key(), GetId(),
              sequence, static_cast<int>(error));
    // These two are posted here because no callback brings them; the end of other failures comes
    // through OnHttpFailed.
    if (error == HttpError::BadUrl || error == HttpError::Busy) {
        PostEnd({.id = GetId(), .ctx = sequence, .from = range.begin, .to = range.end, .error = error});
    }
    return false;
}

void SegmentDownloader::Close() {
    m_http.Close();
    // Release reads m_request unchecked, so closing an idle downloader must stop here.
    if (m_request) {
        Release();
    }
}

// Under MustMatch, a cached size of 1000 and a reply of 1200 end in SizeChanged before either size
// is stored; a cached size of 0 accepts 1200. Under CdnWins the difference is only logged, and
// 1200 replaces 1000.
bool SegmentDownloader::OnHttpFileSize(const HttpResult& request, int64_t fileSize) {
    const auto sequence = static_cast<int>(request.ctx);
    const auto size = static_cast<int>(fileSize);
    const int cachedSize = m_cache.GetTsSize(sequence);
    if (m_sizeRule == SizeRule::CdnWins) {
        LOG_INFO("programID: %s, http link(%d) get ts(%d) file size: %d, m3u8 ts size: %d", m_task.Key(), request.id,
                 sequence, size, cachedSize);
        if (size != cachedSize) {
            LOG_ERROR("programID: %s, ts(%d) size is wrong !!! cdn return ts size: %d, m3u8 ts size: %d", m_task.Key(),
                      sequence, size, cachedSize);
        }
    } else if (cachedSize == 0) {
        LOG_INFO("keyid: %s, http[%d] get ts(%d) file size: %" PRId64, m_task.Key(), request.id, sequence, fileSize);
    } else if (size != cachedSize) {
        LOG_ERROR("keyid: %s, ts(%d) file size has changed, old = %d, new = %d", m_task.Key(), sequence, cachedSize,
                  size);
        HttpResult refused = request;
        refused.error = HttpError::SizeChanged;
        PostEnd(refused);
        return false;
    }
    m_cache.SetTsSize(sequence, fileSize);
    m_fileSize = fileSize;
    return true;
}

// The first write that finds no memory ends the transfer: the rest of the body could be stored no better.
void SegmentDownloader::OnHttpDataRecv(int /*id*/, int64_t ctx, int64_t offset, std::string_view data) {
    const WriteAnswer answer = m_cache.Write(static_cast<int>(ctx), m_fileSize, offset, data, DataSource::Http);
    // Comes before the check for missing memory, since one write may store some bytes and still
    // run out.
    if (answer.stored > 0) {
        m_hasStored = true;
    }
    if (answer.isUnheld) {
        m_isUnheld = true;
        throw std::bad_alloc();  // which the downloader takes for a failure with NoMemory
    }
}

void SegmentDownloader::OnHttpFailed(const HttpResult& result) {
    LOG_ERROR("keyid: %s, http link(%d) download ts(%d) %" PRId64 "-%" PRId64 " failed, downloaded: %" PRId64
              ", errCode: %d, httpReturnCode: %d, elpase: %d ms",
              m_task.Key(), result.id, static_cast<int>(result.ctx), result.from, result.to, result.downloaded,
              static_cast<int>(result.error), result.httpStatus, result.elapsedMs);
    PostEnd(result);
}

void SegmentDownloader::PostEnd(const HttpResult& result) {
    m_timer.AddEvent([this, serial = m_serial.load(), result] { HandleEnd(serial, result); });
}

void SegmentDownloader::HandleEnd(uint64_t serial, HttpResult result) {
    // An equal serial proves that no Release has run since the end was posted, so m_request still
    // has its value.
    if (serial != m_serial) {
        return;
    }
    if (result.error != HttpError::None) {
        m_http.Close();
    }
    SegmentRequest request = Release();
    // Must follow Release: both gap lookups then see the cache without this request's own marks.
    const bool madeProgress = MadeProgress(request);
    // A reply that succeeded but brought nothing would otherwise pass for a success, and the same
    // bytes could be asked for again without end.
    if (result.error == HttpError::None && !madeProgress && !m_hasStored) {
        result.error = HttpError::BadReply;
    }
    const bool isUnheld = m_isUnheld && result.error == HttpError::NoMemory;
    m_onEnd({std::move(request), std::move(result), madeProgress, isUnheld});
}

// The server chooses which bytes it sends, so the whole range is taken back; stored pieces are not affected.
SegmentRequest SegmentDownloader::Release() {
    ++m_serial;
    SegmentRequest request = *std::exchange(m_request, std::nullopt);
    if (request.marks != SegmentRequest::Marks::None) {
        m_cache.SetRangeState(request.sequence, request.range, PieceState::Missing);
    }
    return request;
}

// If the segment's first gap began at 1000 and the request covered that byte, only a moved gap
// counts: 1500 is progress, 1000 is not, even if later bytes were stored. A request from 3000
// cannot close that gap, so any stored byte counts. No gap left is always progress.
bool SegmentDownloader::MadeProgress(const SegmentRequest& request) const {
    const std::optional<ByteRange> gap = m_cache.GetFirstHttpRange(request.sequence);
    if (!gap) {
        return true;
    }
    const bool askedForGap = m_gapAtStart && request.range.begin <= m_gapAtStart->begin;
    return askedForGap ? gap->begin != m_gapAtStart->begin : m_hasStored.load();
}

}  // namespace vexp2p
