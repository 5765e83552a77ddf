#include "Uptest/UploadTester.h"

#include <algorithm>
#include <cinttypes>
#include <utility>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Reportor/Reportor.h"
#include "Utils/Logger.h"
#include "Utils/Resolution.h"
#include "protocol/UptestProtocol.h"
#include "publiclib/Numbers.h"

namespace vexp2p {
namespace {

using publiclib::GetInstance;
using publiclib::Locker;
using publiclib::TcpError;
using publiclib::TcpLock;
using publiclib::TcpState;
using publiclib::Tick;
using Result = UploadTestResult;

constexpr int kMaxRetries = 3;
constexpr int kConnectTimeoutMs = 3000;
constexpr int kReplyTimeoutMs = 30000;
constexpr int kMaxReplyBytes = 32768;

// How long Stop waits for the thread.
constexpr uint32_t kStopWaitMs = 1000;
// The thread looks at the run this often when no callback has woken it.
constexpr uint32_t kFollowPollMs = 500;
// A push sends at most this much with the TCP layer's lock held, and waits this long while the socket is full.
constexpr size_t kPushSliceBytes = 64 << 10;
constexpr uint32_t kPushPollMs = 5;

constexpr size_t kPacketBytes = 512 << 10;
constexpr size_t kLastPacketBytes = 50 << 10;

// A server that asks for more than the first of each pair gets the second.
constexpr int64_t kMaxDurationMs = 15000;
constexpr int64_t kUsualDurationMs = 10000;
constexpr int64_t kMaxBytes = 20 << 20;
constexpr int64_t kUsualBytes = 10 << 20;

// Empty, which cannot be sent, when the frame cannot be built.
template <class Request>
std::string BuildRequest(uint32_t uin, const Request& request) {
    return videocomm::BuildFrame({.uin = uin, .command = Request::kCommand}, request).value_or("");
}

std::string CreateDataPacket(uint32_t uin, bool last) {
    return BuildRequest(uin, uptest_server::UploadData{last, std::string(last ? kLastPacketBytes : kPacketBytes, 'A')});
}

}  // namespace

void UploadTester::Stop() {
    m_thread.Join(kStopWaitMs);
    const Locker lock(TcpLock());
    m_link.Close();
}

void UploadTester::UploadThread() {
    LOG_INFO("[UploadTest] thread start !!!");
    // The file may be on a slow storage: no lock is held meanwhile.
    m_records.LoadUploadTestInfo();
    m_records.CheckUploadTestInfo(GlobalInfo::UdpRealIP);
    if (const int speed = GlobalInfo::UploadTestMaxSpeed; speed > 0) {
        LOG_INFO("[UploadTest]upload test is done before, speed: %d, exit thread.", speed);
        return;
    }
    while (!m_thread.IsStop() && !CreateConnection()) {
        const Locker lock(TcpLock());
        if (!TakeRetry()) {
            LOG_INFO("[UploadTest] upload failed m_nRetryTimes:%d.", m_nRetryTimes);
            CloseAndReport(Result::GaveUp);
            return;
        }
    }
    FollowRun();
}

// Does what the callbacks ask for until the link is closed or the tester is stopped.
void UploadTester::FollowRun() {
    for (;;) {
        std::optional<PushOrder> push;
        std::optional<UploadTestRecords::UploadTestInfo> result;
        bool shouldReconnect = false;
        bool isOver = false;
        {
            const Locker lock(TcpLock());
            push = std::exchange(m_pushOrder, std::nullopt);
            result = std::exchange(m_result, std::nullopt);
            shouldReconnect = std::exchange(m_shouldReconnect, false);
            isOver = m_link.GetState() == TcpState::Closed;
        }
        if (result) {
            m_records.Add(*result);  // saved before the success is reported, which is the run's last word
            const Locker lock(TcpLock());
            CloseAndReport(Result::Ok);
        } else if (push) {
            SendDataToServer(*push);
        } else if (shouldReconnect) {
            CreateConnection();  // which reports a failure of its own and closes the link
        } else if (isOver || m_thread.IsStop()) {
            return;
        } else {
            m_thread.Wait(kFollowPollMs);
        }
    }
}

bool UploadTester::CreateConnection() {
    const auto [ip, dnsElapse] = Resolution::Of(GlobalConfig::UploadTestHost.Get());
    if (m_thread.IsStop()) {
        return false;  // Stop may have stopped waiting for the look-up: nothing may start after it
    }

    const Locker lock(TcpLock());
    m_server = {ip.value_or(0), static_cast<uint16_t>(GlobalConfig::UploadTestPort)};
    m_elapse.dnsElapse = dnsElapse;
    m_frames.Clear();
    m_hasPushed = false;
    m_isPushing = false;
    m_pushOrder.reset();
    m_lostLink.reset();
    if (!m_link.Create()) {
        LOG_ERROR("[UploadTest]tcp link create failed.");
        CloseAndReport(Result::NoSocket);
        return false;
    }
    m_startTime = Tick::GetUpTimeMS();
    if (!ip || m_link.Connect(m_server, kConnectTimeoutMs) != TcpError::None) {
        LOG_ERROR("[UploadTest]tcp link connect failed.");
        CloseAndReport(Result::ConnectFailed);
        return false;
    }
    return true;
}

bool UploadTester::TakeRetry() {
    if (m_nRetryTimes >= kMaxRetries) {
        return false;
    }
    ++m_nRetryTimes;
    return true;
}

void UploadTester::OnConnect(TcpError err) {
    m_elapse.dnsElapse = Tick::ElapsedMS(m_startTime);
    if (err == TcpError::None) {
        m_link.SetExpectedBytes(kMaxReplyBytes);
        m_link.SetRecvTimeout(kReplyTimeoutMs);
        LoginServer();
    } else if (TakeRetry()) {
        m_shouldReconnect = true;  // the thread resolves the name again, which the TCP thread must not wait for
        m_thread.Signal();
    } else {
        LOG_ERROR("[UploadTest]connect failed m_nRetryTimes:%d", m_nRetryTimes);
        CloseAndReport(Result::ConnectFailed);
    }
}

void UploadTester::LoginServer() {
    m_startTime = Tick::GetUpTimeMS();
    if (!SendData(BuildRequest(m_uin, uptest_server::ServerLoginRequest{}))) {
        CloseAndReport(Result::LoginNotSent);
    }
}

void UploadTester::OnRecv(TcpError err, std::string_view data) {
    if (err != TcpError::None) {
        LOG_ERROR("%s", m_uin == 0 ? "[UploadTest]Login Time out" : "[UploadTest]Recv Time out");
        CloseAndReport(m_uin == 0 ? Result::LoginTimeout : Result::ResultTimeout);
        return;
    }
    m_frames.Append(data);
    CVideoPacket packet;
    while (m_link.IsConnected()) {
        const auto result = m_frames.Next(packet);
        if (!result) {
            break;
        }
        if (*result != CVideoPacket::Result::Ok) {
            OnBadReply(*result);
        } else if (packet.header.basic.command == videocomm::Command::UptestLogin) {
            OnLoginRsp(packet.header.body);
        } else if (packet.header.basic.command == videocomm::Command::UptestData) {
            OnResultRsp(packet.header.body);
        }
    }
    // The link reads no further, so nothing else would end this run.
    if (m_link.GetState() == TcpState::Complete) {
        OnBadReply(CVideoPacket::Result::BadSize);
    }
}

void UploadTester::OnLoginRsp(std::string_view body) {
    using uptest_server::LoginResult;
    const auto reply = vorl::Decode<uptest_server::ServerLoginResponse>(body);
    // One push for each connection, however often the server says go.
    if (!reply || m_hasPushed) {
        Close();
        return;
    }
    m_uin = static_cast<uint32_t>(reply->uin);
    LOG_INFO("[UploadTest] login rsp:%d, ret_uin = %u, duration = %" PRId64 ", max_size = %" PRId64,
             static_cast<int>(reply->result), m_uin, reply->durationMs, reply->maxBytes);

    if (reply->result == LoginResult::GoAhead) {
        m_hasPushed = true;
        m_pushOrder = PushOrder{reply->durationMs, reply->maxBytes};
        m_isPushing = true;
        m_thread.Signal();
    } else if (reply->result == LoginResult::Busy) {
        LOG_ERROR("[UploadTest] login Server Busy");
        CloseAndReport(Result::Busy);
    } else if (reply->result != LoginResult::LoginAgain) {
        LOG_ERROR("[UploadTest] login Failed Default");
        CloseAndReport(Result::LoginRefused);
    } else if (TakeRetry()) {
        LoginServer();
    } else {
        LOG_ERROR("[UploadTest] login Failed");
        CloseAndReport(Result::LoginRefused);
    }
}

void UploadTester::SendDataToServer(PushOrder order) {
    const int64_t durationMs = order.durationMs > kMaxDurationMs ? kUsualDurationMs : order.durationMs;
    const int64_t maxBytes = order.maxBytes > kMaxBytes ? kUsualBytes : order.maxBytes;

    uint32_t uin = 0;
    {
        const Locker lock(TcpLock());
        uin = m_uin;
    }
    const std::string packet = CreateDataPacket(uin, false);
    const std::string lastPacket = CreateDataPacket(uin, true);
    const uint64_t start = Tick::GetUpTimeMS();
    const uint64_t deadline = start + static_cast<uint64_t>(std::max<int64_t>(durationMs, 0)) + kPushMarginMs;
    int64_t sent = 0;
    for (bool last = false; !last;) {
        last = m_thread.IsStop() || Tick::ElapsedMS(start) >= durationMs || sent >= maxBytes;
        const std::string& next = last ? lastPacket : packet;
        if (!PushFrame(next, deadline)) {
            const Locker lock(TcpLock());
            m_isPushing = false;
            CloseAndReport(Result::SocketError);  // the stream ends inside a frame, so nothing more can follow
            return;
        }
        sent += std::ssize(next);
    }

    const double seconds = static_cast<double>(Tick::ElapsedMS(start)) / publiclib::kMsPerSecond;
    const double kib = static_cast<double>(sent) / publiclib::kKiB;
    LOG_INFO("[UploadTest]send client speed:%d", static_cast<int>(kib / std::max(seconds, 1.0)));
    LOG_INFO("[UploadTest]time cost:%.2lfs", seconds);
    LOG_INFO("[UploadTest]send total:%.2lfMB", kib / publiclib::kKiB);

    const Locker lock(TcpLock());
    m_isPushing = false;
    if (const auto lost = std::exchange(m_lostLink, std::nullopt)) {
        OnLinkLost(*lost);
    }
}

// Sends the whole frame, a slice at a time, each with the TCP layer's lock held for that send alone; a full socket
// is waited for without it. False when the link fails or is lost, the tester is stopped, or the deadline passes.
bool UploadTester::PushFrame(std::string_view frame, uint64_t deadline) {
    while (!frame.empty()) {
        if (m_thread.IsStop() || Tick::GetUpTimeMS() >= deadline) {
            return false;
        }
        int sent = 0;
        {
            const Locker lock(TcpLock());
            sent = m_lostLink ? -1 : m_link.Send(frame.substr(0, kPushSliceBytes), 0);
        }
        if (sent < 0) {
            return false;
        }
        frame.remove_prefix(sent);
        if (sent == 0) {
            m_thread.Wait(kPushPollMs);
        }
    }
    return true;
}

// For the login, which is small. Every other TCP socket waits meanwhile, so a server that reads a trickle must not be
// followed for ever.
bool UploadTester::SendData(std::string_view frame) {
    const uint64_t start = Tick::GetUpTimeMS();
    do {
        const int sent = m_link.Send(frame);
        if (sent <= 0) {
            return false;
        }
        frame.remove_prefix(sent);
    } while (!frame.empty() && !m_thread.IsStop() && Tick::ElapsedMS(start) < kMaxDurationMs);
    return frame.empty();
}

void UploadTester::OnResultRsp(std::string_view body) {
    m_elapse.dnsElapse = Tick::ElapsedMS(m_startTime);
    const auto reply = vorl::Decode<uptest_server::UploadResult>(body);
    if (!reply) {
        Close();
        return;
    }
    const bool isSpeed = reply->speed >= 0 && reply->speed <= INT32_MAX;
    if (!reply->ok || !isSpeed) {
        LOG_ERROR("[UploadTest]Recv Error");
        CloseAndReport(Result::TestFailed);
        return;
    }
    const UploadTestRecords::UploadTestInfo record{static_cast<int32_t>(reply->speed), Tick::GetWallTime(),
                                                   GlobalInfo::UdpRealIP};
    GlobalInfo::UploadTestMaxSpeed = record.value;
    LOG_INFO("[UploadTest]upload test success, speed:%d, localip:%u, localSaveTime:%" PRId64, record.value, record.ip,
             record.saveTime);
    // The thread saves the record, then reports the success.
    m_result = record;
    Close();
}

void UploadTester::OnBadReply(CVideoPacket::Result result) {
    LOG_ERROR("[UploadTest]decode failed ret:%d", static_cast<int>(result));
    Close();
}

void UploadTester::OnError(TcpError err) {
    OnLinkLost({false, static_cast<int>(err)});
}

void UploadTester::OnClose(bool byServer) {
    OnLinkLost({true, byServer});
}

void UploadTester::OnLinkLost(LostLink lost) {
    if (m_isPushing) {
        m_lostLink = lost;
        return;
    }
    if (lost.isClose) {
        LOG_ERROR("[UploadTest]onrecv close!, userData:0, bClosedByServer:%d", lost.detail);
        CloseAndReport(Result::Busy);
    } else {
        LOG_ERROR("[UploadTest]error userData:0, errCode:%d", lost.detail);
        CloseAndReport(Result::SocketError);
    }
}

void UploadTester::Close() {
    m_link.Close();
    m_thread.Signal();
}

void UploadTester::CloseAndReport(UploadTestResult result) {
    Close();
    GetInstance<Reportor>()->ReportSvrQuality(Reportor::ServerType::UploadTest, m_nRetryTimes, m_server,
                                              static_cast<int>(result), 0, m_elapse);
}

}  // namespace vexp2p
