#include "Http/CGIRequester.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "Config/GlobalConfig.h"
#include "publiclib/Console.h"
#include "publiclib/SimpleSocket.h"

namespace vexp2p {

using publiclib::Locker;
using publiclib::SimpleSocket;
using publiclib::TcpError;
using publiclib::TcpLock;
using publiclib::Tick;

namespace {

constexpr size_t kMaxBlockingHeadSize = 8191;

std::string BuildRequest(const HttpHelper::Url& url, const char* hostHeader) {
    return "GET " + url.path + " HTTP/1.1\r\n" + hostHeader + url.host + "\r\n" +
           std::string(HttpHelper::kServiceHeaderLines) + "\r\n";
}

// One time limit covers all reads, so that a server which drips bytes cannot hold the thread.
CgiError ReadReply(SimpleSocket& socket, size_t maxBodySize, int ms, CgiReply& reply) {
    const uint64_t start = Tick::GetUpTimeMS();
    std::array<char, kMaxBlockingHeadSize + 1> buffer;
    for (;;) {
        const int elapsed = Tick::ElapsedMS(start);
        if (elapsed > ms || !socket.IsReadable(ms - elapsed)) {
            return CgiError::NoData;
        }
        const int count = socket.Recv(buffer);
        if (count <= 0) {
            return count == 0 ? CgiError::Closed : CgiError::RecvFailed;
        }
        const CgiReply::State state = reply.Feed({buffer.data(), static_cast<size_t>(count)});
        if (std::cmp_greater(reply.ContentLength(), maxBodySize)) {
            return CgiError::BodyTooLong;
        }
        if (state == CgiReply::State::WaitingForHead && reply.Size() > kMaxBlockingHeadSize) {
            return CgiError::HeadTooLong;
        }
        if (state != CgiReply::State::WaitingForHead && state != CgiReply::State::WaitingForBody) {
            return reply.Error();
        }
    }
}

CgiError Exchange(const HttpHelper::Url& url, size_t maxBodySize, int ms, CgiReply& reply) {
    SimpleSocket socket;
    if (!socket.Create(SimpleSocket::Type::Stream)) {
        return CgiError::NoSocket;
    }
    const std::optional<uint32_t> ip = Resolution::Of(url.host).ip;
    if (!ip) {
        return CgiError::DnsFailed;
    }
    if (!socket.Connect({*ip, url.port}, ms)) {
        return CgiError::ConnectFailed;
    }
    if (socket.Send(BuildRequest(url, "Host: ")) <= 0) {
        return CgiError::SendFailed;
    }
    return ReadReply(socket, maxBodySize, ms, reply);
}

}  // namespace

CGIRequester::Result CGIRequester::GetCGIResult(const std::string& url, size_t maxBodySize, int ms,
                                                const std::function<bool()>& isStopping) {
    std::optional<HttpHelper::Url> target = HttpHelper::ParseUrl(url);
    if (!target) {
        return {CgiError::BadUrl};
    }
    int redirects = 0;
    do {
        CgiReply reply;
        if (const CgiError err = Exchange(*target, maxBodySize, ms, reply); err != CgiError::None) {
            return {err};
        }
        if (reply.GetState() == CgiReply::State::Complete) {
            return {CgiError::None, std::string(reply.Body())};
        }
        *target = reply.Location();
    } while (++redirects < GlobalConfig::HttpMaxRedirectTimes && !(isStopping && isStopping()));
    return {CgiError::TooManyRedirects};
}

CGIRequester::CGIRequester(Completion completion)
    : m_completion(std::move(completion)),
      m_link(this, &CGIRequester::OnConnect, &CGIRequester::OnRecvData, &CGIRequester::OnError,
             &CGIRequester::OnClose) {}

void CGIRequester::Go(const std::string& url) {
    const std::optional<HttpHelper::Url> target = HttpHelper::ParseUrl(url);
    publiclib::UniqueLocker lock(TcpLock());
    Stop();
    m_attempts = 0;
    m_redirects = 0;
    m_elapse = {};
    m_deadline = Tick::GetUpTimeMS() + kDeadlineMs;
    if (!target || target->host.empty()) {
        Callback(CgiError::BadUrl);
        return;
    }
    m_url = *target;

    const uint64_t serial = m_serial;
    lock.unlock();
    const Resolution resolution = Resolution::Of(target->host);
    lock.lock();
    if (serial == m_serial) {
        Connect(resolution);
    }
}

void CGIRequester::Stop() {
    const Locker lock(TcpLock());
    ++m_serial;
    m_link.Close();
    m_reply = {};
}

void CGIRequester::Connect(const Resolution& resolution) {
    m_reply = {};
    m_elapse.dnsElapse = resolution.elapsedMs;
    if (!resolution.ip) {
        Callback(CgiError::DnsFailed);
    } else if (TimeLeftMs(kTimeoutMs) == 0) {
        Callback(CgiError::NoData);
    } else if (!m_link.Create()) {
        Callback(CgiError::NoSocket);
    } else if (m_link.Connect({*resolution.ip, m_url.port}, TimeLeftMs(kTimeoutMs)) != TcpError::None) {
        Callback(CgiError::ConnectFailed);
    } else {
        m_timeStamp = Tick::GetUpTimeMS();
        ++m_attempts;
    }
}

void CGIRequester::OnConnect(TcpError err) {
    m_elapse.connectElapse = Tick::ElapsedMS(m_timeStamp);
    if (err != TcpError::None) {
        RetryOrFail(CgiError::ConnectFailed);
        return;
    }
    // Armed first: if the request cannot even be built, the time-out still ends the fetch.
    const int left = TimeLeftMs(kTimeoutMs);
    if (left == 0) {
        Callback(CgiError::NoData);
        return;
    }
    m_link.SetExpectedBytes(std::numeric_limits<int64_t>::max());
    m_link.SetRecvTimeout(left);
    const std::string request = BuildRequest(m_url, "host: ");
    if (std::cmp_less(m_link.Send(request), request.size())) {
        Callback(CgiError::SendFailed);
        return;
    }
    m_timeStamp = Tick::GetUpTimeMS();
}

void CGIRequester::OnRecvData(TcpError err, std::string_view data) {
    if (err != TcpError::None) {
        RetryOrFail(CgiError::RecvFailed);
    } else {
        HandleRecvData(data);
    }
}

void CGIRequester::OnError(TcpError) {
    RetryOrFail(CgiError::SocketError);
}

void CGIRequester::OnClose(bool) {
    publiclib::Print("CCGIRequester::OnClose() call !!!\n");
    RetryOrFail(CgiError::Closed);
}

void CGIRequester::RetryOrFail(CgiError err) {
    if (TimeLeftMs(kTimeoutMs) == 0) {
        Callback(CgiError::NoData);
    } else if (m_attempts >= kMaxAttempts) {
        Callback(err);
    } else {
        Connect(Resolution::Of(m_url.host));
    }
}

void CGIRequester::HandleRecvData(std::string_view data) {
    if (m_reply.Size() + data.size() > kMaxReplySize) {
        Callback(CgiError::ReplyTooLong);
        return;
    }
    const bool hadHead = m_reply.GetState() != CgiReply::State::WaitingForHead;
    const CgiReply::State state = m_reply.Feed(data);
    if (!hadHead && state != CgiReply::State::WaitingForHead) {
        m_elapse.firstRecvElapse = Tick::ElapsedMS(m_timeStamp);
        m_timeStamp = Tick::GetUpTimeMS();
    }

    if (state == CgiReply::State::WaitingForHead || state == CgiReply::State::WaitingForBody) {
        // Silence is measured from now on, and the deadline cuts it short.
        const int left = TimeLeftMs(kTimeoutMs);
        if (left == 0) {
            Callback(CgiError::NoData);
        } else {
            m_link.SetRecvTimeout(left);
        }
    } else if (state == CgiReply::State::Complete) {
        m_elapse.totalRecvElapse = Tick::ElapsedMS(m_timeStamp);
        Callback(CgiError::None);
    } else if (state == CgiReply::State::Failed) {
        Callback(m_reply.Error());
    } else if (state == CgiReply::State::Redirected) {
        if (++m_redirects >= GlobalConfig::HttpMaxRedirectTimes) {
            Callback(CgiError::TooManyRedirects);
            return;
        }
        m_url = m_reply.Location();
        Connect(Resolution::Of(m_url.host));
    }
}

int CGIRequester::TimeLeftMs(int ms) const {
    const uint64_t now = Tick::GetUpTimeMS();
    return now >= m_deadline ? 0 : static_cast<int>(std::min<uint64_t>(m_deadline - now, ms));
}

void CGIRequester::Callback(CgiError err) {
    const CgiReply reply = std::exchange(m_reply, {});
    Stop();
    m_completion(err, err == CgiError::None ? reply.Body() : std::string_view(), m_elapse);
}

}  // namespace vexp2p
