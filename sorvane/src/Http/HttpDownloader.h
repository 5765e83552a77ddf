#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Http/HttpListener.h"
#include "Http/HttpReply.h"
#include "Utils/Resolution.h"
#include "publiclib/TcpLink.h"

namespace vexp2p {

// Fetches one resource, or one byte range of it, at a time from a CDN server. It follows redirects, and keeps its link
// for the next request when the reply ended cleanly and both sides allow it.
//
// publiclib::TcpLock() guards all of it and every operation takes that lock, so none may be called under the cache
// lock. Once Close or the destructor has returned, the listener hears nothing more.
class HttpDownloader final : private BodyReader::Sink {
public:
    static constexpr int kTimeoutMs = 3000;

    // A resource above `maxFileSize` fails with NoMemory, and so does a body without a declared size that goes on
    // beyond it.
    HttpDownloader(HttpListener* listener, int id, int64_t maxFileSize = kMaxFileSize);
    ~HttpDownloader();

    // For the replies to the requests from now on.
    void SetMaxFileSize(int64_t maxFileSize);

    // None when the request is on its way. Busy and BadUrl are only answered; any other error has also been given to
    // OnHttpFailed. `to` is the last byte, or -1 for the rest. Blocks while the host name is resolved.
    HttpError SendRequest(int64_t ctx, const std::string& url, int64_t from, int64_t to, int timeoutMs, bool keepAlive);
    HttpError SendRequest(const std::string& url, int timeoutMs, bool keepAlive) {
        return SendRequest(0, url, -1, -1, timeoutMs, keepAlive);
    }

    // Drops the link and forgets the request.
    void Close();

    int GetId() const { return m_id; }
    bool IsBusy() const;

private:
    void OnConnect(publiclib::TcpError err) REQUIRES(publiclib::TcpLock());
    void OnDataRecv(publiclib::TcpError err, std::string_view data) REQUIRES(publiclib::TcpLock());
    void OnError(publiclib::TcpError err) REQUIRES(publiclib::TcpLock());
    void OnClose(bool byServer) REQUIRES(publiclib::TcpLock());

    bool OnFileSize(int64_t fileSize) override REQUIRES(publiclib::TcpLock());
    void OnData(int64_t offset, std::string_view data) override REQUIRES(publiclib::TcpLock());

    HttpError ConnectServer(const Resolution& resolution, int timeoutMs) REQUIRES(publiclib::TcpLock());
    HttpError OpenLink(int timeoutMs) REQUIRES(publiclib::TcpLock());
    bool SendHttpRequest() REQUIRES(publiclib::TcpLock());
    HttpError SendOnKeptLink() REQUIRES(publiclib::TcpLock());
    HttpError ReplaceStaleLink() REQUIRES(publiclib::TcpLock());
    HttpError SendOnNewLink(const Resolution& resolution) REQUIRES(publiclib::TcpLock());

    void HandleRecvData(std::string_view data) REQUIRES(publiclib::TcpLock());
    void HandleHttpHeader(const std::string& head) REQUIRES(publiclib::TcpLock());
    void StartBody(const std::string& head) REQUIRES(publiclib::TcpLock());
    void Redirect(const std::string& head) REQUIRES(publiclib::TcpLock());
    void HandleBody(std::string_view data) REQUIRES(publiclib::TcpLock());
    void HandleLinkLoss(HttpError err) REQUIRES(publiclib::TcpLock());

    void Complete(bool linkIsClean) REQUIRES(publiclib::TcpLock());
    HttpError Fail(HttpError err) REQUIRES(publiclib::TcpLock());
    void FailForMemory() REQUIRES(publiclib::TcpLock());
    void EndRequest() REQUIRES(publiclib::TcpLock());
    int64_t ContentLength() const REQUIRES(publiclib::TcpLock());

    HttpListener* const m_listener;
    const int m_id;
    int64_t m_maxFileSize GUARDED_BY(publiclib::TcpLock());

    bool m_busy GUARDED_BY(publiclib::TcpLock()) = false;
    // Tells SendRequest of a Close that came while it was resolving.
    uint64_t m_closeCount GUARDED_BY(publiclib::TcpLock()) = 0;
    HttpResult m_request GUARDED_BY(publiclib::TcpLock());
    int m_timeoutMs GUARDED_BY(publiclib::TcpLock()) = kTimeoutMs;
    bool m_wantKeepAlive GUARDED_BY(publiclib::TcpLock()) = false;
    int m_redirects GUARDED_BY(publiclib::TcpLock()) = 0;
    uint64_t m_startTime GUARDED_BY(publiclib::TcpLock()) = 0;
    // The request went out on a kept link, and no byte has come back yet.
    bool m_mayBeStale GUARDED_BY(publiclib::TcpLock()) = false;

    HeadReader m_head GUARDED_BY(publiclib::TcpLock());
    std::optional<BodyReader> m_body GUARDED_BY(publiclib::TcpLock());  // from the end of a good head

    publiclib::TcpLink<HttpDownloader> m_link;
};

}  // namespace vexp2p
