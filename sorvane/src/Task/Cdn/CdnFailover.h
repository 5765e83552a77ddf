#pragma once

#include <string>
#include <string_view>

#include "Http/HttpListener.h"
#include "Task/Cdn/UrlList.h"

namespace vexp2p {

// Why a task has given up; `code` is 0 while it has not. Fetching goes on as long as there is a URL, and a success
// takes the error back.
struct DownloadError {
    int code = 0;
    int httpStatus = 0;

    // Whether the CDN answered, with `httpStatus`, rather than could not be reached or understood.
    bool IsHttpStatus() const;
};

// Decides, from the results of a task's requests, which of its URLs to use and when to give up. No I/O.
class CdnFailover {
public:
    enum class Step { Stay, Switched, Exhausted };

    // A failed segment request.
    struct SegmentFailure {
        std::string playlistUrl{};  // of the playlist that named the segment's URL
        bool madeProgress = false;
        bool isSuperseded = false;  // a switch away from that playlist is done or under way
    };

    // `key` is for the log. A live task keeps a URL that refuses a segment, since segments there come and go.
    CdnFailover(std::string key, std::string_view urls, bool isLive);

    // A run of the task begins. Deleted URLs stay deleted, and without any URL the error stays too. The counts that
    // reports carry go on from the last run.
    void Reset();

    void OnPlaylistReceived(const HttpResult& result);
    Step OnPlaylistFailed(const HttpResult& result);
    void OnSegmentComplete(const HttpResult& result);
    Step OnSegmentFailed(const HttpResult& result, const SegmentFailure& failure);
    // The segment's buffer could not be had. That says nothing against the server, and the task reports the error
    // until a segment is held again.
    void OnSegmentUnheld(const HttpResult& result) {
        NoteStatus(result);
        GiveUp(result);
    }
    void NoteStatus(const HttpResult& result) { m_httpStatus = result.httpStatus; }

    const UrlList& Urls() const { return m_urls; }
    DownloadError Error() const { return m_error; }
    int LastHttpStatus() const { return m_httpStatus; }
    // For the life of the task, over all its runs.
    int SwitchCount() const { return m_switchCount; }
    // Both count since the last success.
    int PlaylistFailures() const { return m_playlistFailures; }
    int SegmentFailures() const { return m_segmentFailures; }

private:
    Step SwitchUrl();
    Step LeaveRefusingUrl(const HttpResult& result);
    void DeleteUrl(const std::string& url);
    void GiveUp(const HttpResult& result) { m_error = {static_cast<int>(result.error), result.httpStatus}; }
    void ClearError();
    bool AreSegmentsHopeless() const;

    const std::string m_key;
    const bool m_isLive;
    UrlList m_urls;
    DownloadError m_error;
    int m_httpStatus = 0;
    int m_switchCount = 0;
    int m_playlistFailures = 0;
    int m_segmentFailures = 0;
    int m_fruitlessFailures = 0;  // segment failures since one last brought anything
};

}  // namespace vexp2p
