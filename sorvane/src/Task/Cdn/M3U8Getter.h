#pragma once

#include <atomic>
#include <string>

#include "Cache/M3U8.h"
#include "Http/HttpDownloader.h"

namespace vexp2p {

// One finished playlist fetch. Like HttpResult, it stands on its own.
struct M3U8Reply {
    std::string url;  // as asked for
    HttpResult http;  // http.error tells success from failure
    std::string text;
};

class M3U8Listener {
public:
    // Once for every fetch that is not closed first, under the rules of HttpListener.
    virtual void OnM3u8Callback(M3U8Reply reply) REQUIRES(publiclib::TcpLock()) = 0;

protected:
    ~M3U8Listener() = default;
};

// Fetches a task's playlist, whole. Requests come from the timer thread; publiclib::TcpLock() guards what they share
// with the downloader's callbacks.
class M3U8Getter final : private HttpListener {
public:
    static constexpr int kDownloaderId = 999;
    // A playlist beyond either limit fails with NoMemory.
    static constexpr int64_t kMaxPlaylistSize = 64 << 20;
    static constexpr int kMaxEntries = 100'000;  // more than a day of one-second segments

    explicit M3U8Getter(M3U8Listener* listener, int timeoutMs = HttpDownloader::kTimeoutMs)
        : m_listener(listener), m_timeoutMs(timeoutMs) {}

    // Makes `url` the playlist's URL, then UpdateM3u8.
    bool SendHttpRequest(const std::string& url);

    // Fetches the playlist again; true when the request is on its way. A fetch that is running is left alone, and its
    // reply is the answer. Every other failure, a URL that cannot be used included, reaches the listener.
    bool UpdateM3u8();

    // Not needed after a failure, which drops the link by itself.
    void Close();

    // Set by a live scheduler, which then stops refreshing.
    void SetEndList() { m_endList = true; }
    bool IsEndList() const { return m_endList; }

    // Gives every entry its absolute URL. `source` is where the playlist came from (M3U8Reply::http.source); false when
    // that names no server.
    static bool MakeUrl(const HttpHelper::Url& source, M3U8::M3u8Context& context);

private:
    bool OnHttpFileSize(const HttpResult&, int64_t) override REQUIRES(publiclib::TcpLock()) { return true; }
    void OnHttpDataRecv(int id, int64_t ctx, int64_t offset, std::string_view data) override
        REQUIRES(publiclib::TcpLock());
    void OnHttpComplete(const HttpResult& result) override REQUIRES(publiclib::TcpLock());
    void OnHttpFailed(const HttpResult& result) override REQUIRES(publiclib::TcpLock());

    void DropBody() REQUIRES(publiclib::TcpLock()) { std::string().swap(m_body); }

    M3U8Listener* const m_listener;
    const int m_timeoutMs;
    std::string m_url;  // timer thread only
    std::atomic<bool> m_endList = false;

    std::string m_fetchUrl GUARDED_BY(publiclib::TcpLock());
    std::string m_body GUARDED_BY(publiclib::TcpLock());
    HttpDownloader m_downloader{this, kDownloaderId, kMaxPlaylistSize};
};

}  // namespace vexp2p
