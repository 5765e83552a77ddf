#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Http/CgiReply.h"
#include "Utils/ElapseStats.h"
#include "Utils/Resolution.h"
#include "publiclib/TcpLink.h"

namespace vexp2p {

// One GET at a time to a service with short replies. It follows redirects, and connects again after trouble with the
// connection. Any thread; publiclib::TcpLock() guards all of it.
class CGIRequester {
public:
    static constexpr int kMaxAttempts = 3;
    static constexpr int kTimeoutMs = 3000;
    static constexpr size_t kMaxReplySize = 32768;  // head and body together
    // The whole of a request that Go started, its connections, redirects and reads together, so that a server which
    // trickles bytes cannot keep it, and every later one, for ever. Past it the request ends with NoData.
    static constexpr int kDeadlineMs = 10000;

    // Runs with the lock held, after the link was closed: on the TCP thread, or inside Go for a failure that is known
    // at once. `body` is valid during the call only.
    using Completion = std::function<void(CgiError err, std::string_view body, const tagElapseStats& elapse)>;

    explicit CGIRequester(Completion completion);

    // Starts a request in place of any that runs. It completes exactly once, within kDeadlineMs of its start, unless
    // it is stopped or replaced first. Blocks while the host name is resolved.
    void Go(const std::string& url);
    void Stop();

    struct Result {
        CgiError error = CgiError::None;
        std::string body{};
    };

    // One GET that blocks the calling thread and takes no lock of the TCP layer. Connecting may take `ms`, and so may
    // the whole reply; each redirect starts these times anew, and none is followed once `isStopping` answers true.
    static Result GetCGIResult(const std::string& url, size_t maxBodySize, int ms,
                               const std::function<bool()>& isStopping = nullptr);

private:
    void OnConnect(publiclib::TcpError err) REQUIRES(publiclib::TcpLock());
    void OnRecvData(publiclib::TcpError err, std::string_view data) REQUIRES(publiclib::TcpLock());
    void OnError(publiclib::TcpError err) REQUIRES(publiclib::TcpLock());
    void OnClose(bool byPeer) REQUIRES(publiclib::TcpLock());

    void Connect(const Resolution& resolution) REQUIRES(publiclib::TcpLock());
    void RetryOrFail(CgiError err) REQUIRES(publiclib::TcpLock());
    void HandleRecvData(std::string_view data) REQUIRES(publiclib::TcpLock());
    void Callback(CgiError err) REQUIRES(publiclib::TcpLock());
    // What is left of the request's time, at most `ms`; 0 once it has run out.
    int TimeLeftMs(int ms) const REQUIRES(publiclib::TcpLock());

    const Completion m_completion;
    uint64_t m_serial GUARDED_BY(publiclib::TcpLock()) = 0;  // changes whenever a request ends
    HttpHelper::Url m_url GUARDED_BY(publiclib::TcpLock());
    int m_attempts GUARDED_BY(publiclib::TcpLock()) = 0;
    int m_redirects GUARDED_BY(publiclib::TcpLock()) = 0;
    uint64_t m_timeStamp GUARDED_BY(publiclib::TcpLock()) = 0;
    uint64_t m_deadline GUARDED_BY(publiclib::TcpLock()) = 0;  // uptime ms
    tagElapseStats m_elapse GUARDED_BY(publiclib::TcpLock());
    CgiReply m_reply GUARDED_BY(publiclib::TcpLock());
    publiclib::TcpLink<CGIRequester> m_link;
};

}  // namespace vexp2p
