#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Cache/CacheManager.h"
#include "Http/HttpDownloader.h"
#include "Task/Cdn/TaskProfile.h"
#include "publiclib/Timer.h"

namespace vexp2p {

struct SegmentRequest {
    // The marks on the pieces of the range that are this request's to take back.
    enum class Marks {
        None,
        Own,     // it marks them as requested over HTTP, which keeps peers off them
        Robbed,  // they still carry the marks of the peer requests that it replaces
    };

    int sequence = kNoSequence;
    ByteRange range{};
    Marks marks = Marks::None;
    std::string url{};
    std::string playlistUrl{};  // of the playlist that named `url`
};

struct SegmentOutcome {
    SegmentRequest request;
    HttpResult http;
    bool madeProgress = false;  // false when asking again would mean asking for the same bytes
    bool isUnheld = false;      // it failed with NoMemory because the segment's buffer could not be had
};

// Fetches one range of a segment at a time into the cache, and takes its marks back however it ends.
//
// Timer thread. The TCP thread stores sizes and data and posts the end of a request; it touches nothing of the
// scheduler, so that may be torn down while data arrives.
class SegmentDownloader final : private HttpListener {
public:
    // What a reply does whose size is not the one in the cache.
    enum class SizeRule {
        MustMatch,  // it fails with SizeChanged, and none of it is stored
        CdnWins,
    };

    using OnEnd = std::function<void(const SegmentOutcome&)>;

    SegmentDownloader(int id, SizeRule sizeRule, const TaskProfile& task, CacheManager& cache,
                      publiclib::TimerBase& timer, OnEnd onEnd);

    // Only while idle. `onEnd` follows as an event, also when the answer is false: the request failed at once.
    bool Start(SegmentRequest request);

    // Gives the request up; `onEnd` will not hear of it, even if its end is already queued.
    void Close();

    int GetId() const { return m_http.GetId(); }

    // Busy lasts until the end has been handled, so no new request can overtake that.
    bool IsBusy() const { return m_request.has_value(); }
    bool IsBusyWith(int sequence) const { return m_request && m_request->sequence == sequence; }
    bool HasMarked(int sequence) const {
        return IsBusyWith(sequence) && m_request->marks == SegmentRequest::Marks::Own;
    }

private:
    bool OnHttpFileSize(const HttpResult& request, int64_t fileSize) override;
    void OnHttpDataRecv(int id, int64_t ctx, int64_t offset, std::string_view data) override;
    void OnHttpComplete(const HttpResult& result) override { PostEnd(result); }
    void OnHttpFailed(const HttpResult& result) override;

    void PostEnd(const HttpResult& result);
    void HandleEnd(uint64_t serial, HttpResult result);
    SegmentRequest Release();
    bool MadeProgress(const SegmentRequest& request) const;

    const SizeRule m_sizeRule;
    const TaskProfile& m_task;
    CacheManager& m_cache;
    publiclib::TimerBase& m_timer;
    const OnEnd m_onEnd;

    std::optional<SegmentRequest> m_request;
    std::optional<ByteRange> m_gapAtStart;  // the first bytes that the segment lacked

    // Shared with the TCP thread.
    std::atomic<uint64_t> m_serial = 0;  // changes when a request is over, which makes its queued end stale
    std::atomic<int64_t> m_fileSize = 0;
    std::atomic<bool> m_hasStored = false;
    std::atomic<bool> m_isUnheld = false;

    HttpDownloader m_http;  // last, so that its callbacks have ceased when the rest goes
};

}  // namespace vexp2p
