#include "Http/HttpDownloader.h"

#include <cinttypes>
#include <limits>
#include <new>
#include <utility>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Utils/Logger.h"
#include "publiclib/Text.h"

namespace vexp2p {

using publiclib::Locker;
using publiclib::TcpError;
using publiclib::TcpLock;
using publiclib::Tick;

namespace {

// The link never stops reading by count: only the reply's reader knows where a reply ends.
constexpr int64_t kUnlimitedBytes = std::numeric_limits<int64_t>::max();

std::string BuildRequest(const HttpResult& request, bool keepAlive) {
    std::string text = "GET " + request.source.path + " HTTP/1.1\r\nHost: " + request.source.host +
                       "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98) sorvane" +
                       GlobalInfo::P2PVersion + "\r\nAccept: */*\r\n";
    if (request.from >= 0) {
        text += "Range: bytes=" + std::to_string(request.from) + "-" +
                (request.to >= 0 ? std::to_string(request.to) : "") + "\r\n";
    }
    return text + (keepAlive ? "Connection: Keep-Alive\r\n\r\n" : "Connection: close\r\n\r\n");
}

HttpError ErrorOfStatus(int status) {
    switch (status) {
        case HttpHelper::kForbidden:
            return HttpError::Forbidden;
        case HttpHelper::kNotFound:
            return HttpError::NotFound;
        default:
            return HttpError::OtherStatus;
    }
}

}  // namespace

HttpDownloader::HttpDownloader(HttpListener* listener, int id, int64_t maxFileSize)
    : m_listener(listener),
      m_id(id),
      m_maxFileSize(maxFileSize),
      m_link(this, &HttpDownloader::OnConnect, &HttpDownloader::OnDataRecv, &HttpDownloader::OnError,
             &HttpDownloader::OnClose) {}

HttpDownloader::~HttpDownloader() {
    m_link.Close();
}

void HttpDownloader::SetMaxFileSize(int64_t maxFileSize) {
    const Locker lock(TcpLock());
    m_maxFileSize = maxFileSize;
}

HttpError HttpDownloader::SendRequest(int64_t ctx, const std::string& url, int64_t from, int64_t to, int timeoutMs,
                                      bool keepAlive) {
    publiclib::UniqueLocker lock(TcpLock());
    if (m_busy) {
        LOG_INFO("http[%d] is busy now", m_id);
        return HttpError::Busy;
    }
    const std::optional<HttpHelper::Url> source = HttpHelper::ParseUrl(url);
    if (!source) {
        LOG_ERROR("http[%d] parse url failed !!!", m_id);
        return HttpError::BadUrl;
    }

    const bool sameLink =
        m_link.IsConnected() && source->host == m_request.source.host && source->port == m_request.source.port;
    const publiclib::Endpoint server{sameLink ? m_request.server.ip : 0, source->port};
    m_request = {.id = m_id, .ctx = ctx, .from = from, .to = to, .source = *source, .server = server};
    m_busy = true;
    m_timeoutMs = timeoutMs;
    m_wantKeepAlive = keepAlive;
    m_redirects = 0;
    m_startTime = Tick::GetUpTimeMS();
    if (sameLink) {
        return SendOnKeptLink();
    }

    m_link.Close();
    LOG_INFO("http[%d] try to connect server %s:%u", m_id, source->host.c_str(), source->port);
    const uint64_t closeCount = m_closeCount;
    lock.unlock();
    const Resolution resolution = Resolution::Of(source->host);
    lock.lock();
    return closeCount == m_closeCount ? SendOnNewLink(resolution) : HttpError::None;
}

void HttpDownloader::Close() {
    const Locker lock(TcpLock());
    LOG_INFO("http[%d] close", m_id);
    m_link.Close();
    EndRequest();
    ++m_closeCount;
}

bool HttpDownloader::IsBusy() const {
    const Locker lock(TcpLock());
    return m_busy;
}

HttpError HttpDownloader::SendOnKeptLink() {
    LOG_INFO("http[%d] use the same link(%s:%u) to send request", m_id, m_request.source.host.c_str(),
             m_request.source.port);
    m_mayBeStale = true;
    return SendHttpRequest() ? HttpError::None : ReplaceStaleLink();
}

// A server may close an idle link just as a request goes out. That says nothing against the server, so the request is
// made again, once, on a new link.
HttpError HttpDownloader::ReplaceStaleLink() {
    const HttpError err = OpenLink(m_timeoutMs);
    return err == HttpError::None ? err : Fail(err);
}

HttpError HttpDownloader::SendOnNewLink(const Resolution& resolution) {
    const HttpError err = ConnectServer(resolution, m_timeoutMs);
    LOG_INFO("http[%d] connect server %s:%u return, ret = %d", m_id, m_request.source.host.c_str(),
             m_request.source.port, static_cast<int>(err));
    if (err != HttpError::None) {
        LOG_ERROR("http[%d] connect failed, ret = %d", m_id, static_cast<int>(err));
        Fail(err);
    }
    return err;
}

HttpError HttpDownloader::ConnectServer(const Resolution& resolution, int timeoutMs) {
    const char* const host = m_request.source.host.c_str();
    m_request.elapse.dnsElapse = resolution.elapsedMs;
    m_request.server = {resolution.ip.value_or(0), m_request.source.port};
    if (!resolution.ip) {
        LOG_ERROR("http[%d] dns failed, host: %s, elapse %d ms", m_id, host, resolution.elapsedMs);
        return HttpError::DnsFailed;
    }
    LOG_INFO("http[%d] dns ok, host: %s => ip: %s, elapse %d ms", m_id, host,
             Dns::HostIpToString(*resolution.ip).c_str(), resolution.elapsedMs);
    return OpenLink(timeoutMs);
}

HttpError HttpDownloader::OpenLink(int timeoutMs) {
    m_mayBeStale = false;
    m_startTime = Tick::GetUpTimeMS();
    if (!m_link.Create()) {
        LOG_ERROR("http[%d] create tcplink failed !!!", m_id);
        return HttpError::NoSocket;
    }
    const HttpHelper::Url& source = m_request.source;
    if (m_link.Connect(m_request.server, timeoutMs) != TcpError::None) {
        LOG_ERROR("http[%d] try to connect %s:%u failed !!!", m_id, source.host.c_str(), source.port);
        return HttpError::ConnectFailed;
    }
    LOG_INFO("http[%d] try to connect %s:%u ok", m_id, source.host.c_str(), source.port);
    return HttpError::None;
}

void HttpDownloader::OnConnect(TcpError err) {
    const HttpHelper::Url& source = m_request.source;
    const std::string ip = Dns::HostIpToString(m_request.server.ip);
    m_request.elapse.connectElapse = Tick::ElapsedMS(m_startTime);
    if (err != TcpError::None) {
        LOG_ERROR("http[%d] connect %s(%s):%u timeout !!!", m_id, source.host.c_str(), ip.c_str(), source.port);
        Fail(HttpError::ConnectTimeout);
        return;
    }
    LOG_INFO("http[%d] connect %s(%s):%u ok, elapse %d ms, now send http request", m_id, source.host.c_str(),
             ip.c_str(), source.port, m_request.elapse.connectElapse);
    if (!SendHttpRequest()) {
        LOG_ERROR("http[%d] send request failed !!!", m_id);
        Fail(HttpError::SendFailed);
    }
}

bool HttpDownloader::SendHttpRequest() {
    m_request.httpStatus = 0;
    m_head = {};
    m_link.SetExpectedBytes(kUnlimitedBytes);
    m_link.SetRecvTimeout(m_timeoutMs);
    m_startTime = Tick::GetUpTimeMS();

    const std::string text = BuildRequest(m_request, m_wantKeepAlive);
    if (const int sent = m_link.Send(text); std::cmp_less(sent, text.size())) {
        LOG_ERROR("http[%d] send http request failed !!! rc = %d", m_id, sent);
        return false;
    }
    LOG_INFO("http[%d] send http request ok, host = %s, port = %d, strTarget = %s, range: %" PRId64 "-%" PRId64, m_id,
             m_request.source.host.c_str(), m_request.source.port, m_request.source.path.c_str(), m_request.from,
             m_request.to);
    return true;
}

void HttpDownloader::OnDataRecv(TcpError err, std::string_view data) {
    if (!m_busy) {
        m_link.Close();  // nobody asked for these bytes, and more of them would pass for the next reply
        return;
    }
    if (err != TcpError::None) {
        LOG_ERROR("http[%d] recv timeout !!!", m_id);
        Fail(HttpError::RecvTimeout);
        return;
    }
    m_mayBeStale = false;
    try {
        HandleRecvData(data);
    } catch (const std::bad_alloc&) {
        // Part of this read is lost, so whatever followed would land at the wrong offset.
        if (m_busy) {
            FailForMemory();
        }
    }
}

void HttpDownloader::HandleRecvData(std::string_view data) {
    if (!m_body) {
        const HeadReader::State state = m_head.Feed(data);
        if (state == HeadReader::State::Incomplete) {
            return;
        }
        LOG_INFO("http[%d], strHeader: %s", m_id, m_head.Text().c_str());
        HandleHttpHeader(state == HeadReader::State::Complete ? m_head.Text() : std::string());
    }
    HandleBody(data);
}

void HttpDownloader::HandleHttpHeader(const std::string& head) {
    const std::optional<int> status = HttpHelper::GetHttpReturnCode(head);
    if (!status) {
        LOG_ERROR("http[%d] get return code failed !!!", m_id);
        Fail(HttpError::NoStatus);
        return;
    }
    m_request.httpStatus = *status;
    m_request.elapse.firstRecvElapse = Tick::ElapsedMS(m_startTime);
    LOG_INFO("http[%d] return code: %d, elapse: %d ms", m_id, *status, m_request.elapse.firstRecvElapse);

    if (HttpHelper::IsSuccess(*status)) {
        StartBody(head);
    } else if (HttpHelper::IsRedirect(*status)) {
        Redirect(head);
    } else {
        m_request.serverError = publiclib::ToInt(HttpHelper::GetHttpPropertyValue(head, "Error:").value_or(""));
        Fail(ErrorOfStatus(*status));
    }
}

void HttpDownloader::StartBody(const std::string& head) {
    m_request.keepAlive = !HttpHelper::GetIsConnectionClose(head).value_or(false);
    if (const auto size = HttpHelper::GetFileSize(head)) {
        LOG_INFO("http[%d] get file size ok, filesize: %" PRId64, m_id, *size);
    } else {
        LOG_ERROR("http[%d] get file size failed !!!", m_id);
    }
    if (const auto length = HttpHelper::GetContentLength(head)) {
        LOG_INFO("http[%d] get content-length ok, content-length: %" PRId64, m_id, *length);
    } else {
        LOG_ERROR("http[%d] get content-length failed !!!", m_id);
    }

    if (const auto layout = BodyLayout::Parse(head, m_request.from <= 0 && m_request.to < 0)) {
        m_body.emplace(*layout, m_maxFileSize);
    } else {
        LOG_ERROR("http[%d] the reply's length, range or coding is unusable", m_id);
        Fail(HttpError::BadReply);
    }
}

void HttpDownloader::Redirect(const std::string& head) {
    if (++m_redirects >= GlobalConfig::HttpMaxRedirectTimes) {
        LOG_ERROR("http[%d] redirect %d times !!!", m_id, m_redirects);
        Fail(HttpError::TooManyRedirects);
        return;
    }
    const std::optional<std::string> location = HttpHelper::GetLocation(head);
    if (!location) {
        LOG_ERROR("http[%d] get location failed", m_id);
        Fail(HttpError::BadLocation);
        return;
    }
    LOG_INFO("http[%d] location: %s", m_id, location->c_str());
    const std::optional<HttpHelper::Url> source = HttpHelper::ParseUrl(*location);
    if (!source) {
        LOG_ERROR("http[%d] parse url failed", m_id);
        Fail(HttpError::BadLocation);
        return;
    }

    m_request.source = *source;
    const char* const host = source->host.c_str();
    LOG_INFO("http[%d] try to connect server %s:%u", m_id, host, source->port);
    if (const HttpError err = ConnectServer(Resolution::Of(source->host), kTimeoutMs); err != HttpError::None) {
        LOG_ERROR("http[%d] try to connect server %s:%u failed, rc = %d", m_id, host, source->port,
                  static_cast<int>(err));
        Fail(err);
        return;
    }
    LOG_INFO("http[%d] try to connect server %s:%u ok", m_id, host, source->port);
}

void HttpDownloader::HandleBody(std::string_view data) {
    if (!m_body) {
        return;
    }
    switch (m_body->Feed(data, *this)) {
        case BodyReader::State::Reading:
            break;
        case BodyReader::State::Complete:
            if (m_body->Answers(m_request.from, m_request.to)) {
                Complete(data.empty());
            } else {
                // Were this a success, the same range would be asked of the same server for ever.
                LOG_ERROR("http[%d] the reply lacks the range that was asked for", m_id);
                Fail(HttpError::BadReply);
            }
            break;
        case BodyReader::State::Refused:
            m_link.Close();
            break;
        case BodyReader::State::TooLarge:
            FailForMemory();
            break;
        case BodyReader::State::Malformed:
            LOG_ERROR("http[%d] the reply's chunks are malformed", m_id);
            Fail(HttpError::BadReply);
            break;
    }
}

bool HttpDownloader::OnFileSize(int64_t fileSize) {
    return m_listener->OnHttpFileSize(m_request, fileSize);
}

void HttpDownloader::OnData(int64_t offset, std::string_view data) {
    m_request.downloaded += static_cast<int64_t>(data.size());
    m_listener->OnHttpDataRecv(m_id, m_request.ctx, offset, data);
}

void HttpDownloader::OnError(TcpError) {
    LOG_ERROR("http[%d] error, content-length: %" PRId64 ", downloaded: %" PRId64, m_id, ContentLength(),
              m_request.downloaded);
    HandleLinkLoss(HttpError::SocketError);
}

void HttpDownloader::OnClose(bool byServer) {
    if (m_body) {
        try {
            m_body->Flush(*this);
        } catch (const std::bad_alloc&) {
            FailForMemory();  // the listener could not take the last bytes; what follows only closes the link
        }
    }
    LOG_INFO("http[%d] is close, bClosedByServer: %s, content-length: %" PRId64 ", downloaded: %" PRId64, m_id,
             byServer ? "true" : "false", ContentLength(), m_request.downloaded);
    HandleLinkLoss(HttpError::ClosedEarly);
}

void HttpDownloader::HandleLinkLoss(HttpError err) {
    if (!m_busy) {
        m_link.Close();
    } else if (m_mayBeStale) {
        ReplaceStaleLink();
    } else {
        Fail(err);
    }
}

void HttpDownloader::Complete(bool linkIsClean) {
    m_request.elapsedMs = m_request.elapse.totalRecvElapse = Tick::ElapsedMS(m_startTime);
    LOG_INFO("http[%d] download complete, content-length: %" PRId64 ", elapse: %d ms, keep-alive: %s", m_id,
             ContentLength(), m_request.elapsedMs, m_request.keepAlive ? "true" : "false");
    if (linkIsClean && m_wantKeepAlive && m_request.keepAlive) {
        m_link.SetRecvTimeout(0);  // still read, so that the server's close is seen while the link is idle
    } else {
        m_link.Close();
    }
    EndRequest();
    m_listener->OnHttpComplete(m_request);
}

HttpError HttpDownloader::Fail(HttpError err) {
    m_request.error = err;
    m_request.elapsedMs = Tick::ElapsedMS(m_startTime);
    m_link.Close();  // the rest of this reply would pass for the next one
    EndRequest();
    m_listener->OnHttpFailed(m_request);
    return err;
}

void HttpDownloader::FailForMemory() {
    LOG_ERROR("http[%d] download failed !!! alloc memory failed !!!", m_id);
    Fail(HttpError::NoMemory);
}

void HttpDownloader::EndRequest() {
    m_busy = false;
    m_body.reset();
}

int64_t HttpDownloader::ContentLength() const {
    return m_body ? m_body->Layout().length.value_or(0) : 0;
}

}  // namespace vexp2p
