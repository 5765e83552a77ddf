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
    void OnConnect(publiclib::TcpError err);
    void OnDataRecv(publiclib::TcpError err, std::string_view data);
    void OnError(publiclib::TcpError err);
    void OnClose(bool byServer);

    bool OnFileSize(int64_t fileSize) override;
    void OnData(int64_t offset, std::string_view data) override;

    HttpError ConnectServer(const Resolution& resolution, int timeoutMs);
    HttpError OpenLink(int timeoutMs);
    bool SendHttpRequest();
    HttpError SendOnKeptLink();
    HttpError ReplaceStaleLink();
    HttpError SendOnNewLink(const Resolution& resolution);

    void HandleRecvData(std::string_view data);
    void HandleHttpHeader(const std::string& head);
    void StartBody(const std::string& head);
    void Redirect(const std::string& head);
    void HandleBody(std::string_view data);
    void HandleLinkLoss(HttpError err);

    void Complete(bool linkIsClean);
    HttpError Fail(HttpError err);
    void FailForMemory();
    void EndRequest();
    int64_t ContentLength() const;

    HttpListener* const m_listener;
    const int m_id;
    int64_t m_maxFileSize;

    bool m_busy = false;
    uint64_t m_closeCount = 0;  // tells SendRequest of a Close that came while it was resolving
    HttpResult m_request;
    int m_timeoutMs = kTimeoutMs;
    bool m_wantKeepAlive = false;
    int m_redirects = 0;
    uint64_t m_startTime = 0;
    bool m_mayBeStale = false;  // the request went out on a kept link, and no byte has come back yet

    HeadReader m_head;
    std::optional<BodyReader> m_body;  // from the end of a good head

    publiclib::TcpLink<HttpDownloader> m_link;
};

}  // namespace vexp2p
