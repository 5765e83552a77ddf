#pragma once

#include <optional>
#include <string_view>

#include "Uptest/UploadTestRecords.h"
#include "Utils/ElapseStats.h"
#include "protocol/FrameReader.h"
#include "publiclib/Singleton.h"
#include "publiclib/TcpLink.h"
#include "publiclib/Thread.h"

namespace vexp2p {

// The error codes of the upload test's quality reports.
enum class UploadTestResult {
    Ok = 0x10450,
    NoSocket,
    ConnectFailed,
    LoginNotSent,
    LoginTimeout,
    LoginRefused,  // after the retries, or with a result that is none of the three
    SocketError,
    ResultTimeout,
    TestFailed,
    Busy,  // or the server closed the connection
    GaveUp,
};

// Measures GlobalInfo::UploadTestMaxSpeed, once for each public address, by pushing filler to the upload-test server (a
// GetInstance singleton). Its own thread follows a run from start to end: it reads and writes the kept results, opens
// the connection and pushes the filler, taking the TCP layer's lock only for a moment at a time, so that no other
// socket waits for a slow uplink. The link's callbacks run on the TCP thread and hand the thread what it must do. The
// TCP layer's lock guards every member but the kept results, which are the thread's alone.
class UploadTester {
public:
    // The push ends this long after the duration that the server asked for, even inside a packet.
    static constexpr int kPushMarginMs = 2000;

    // One run. Any thread; never waits.
    void Start() { m_thread.Start(); }

    // Ends the run, also in the middle of a push. Waits a moment at most for the thread, which a stalled storage may
    // hold; the thread ends by itself then.
    void Stop();

private:
    struct PushOrder {
        int64_t durationMs = 0;
        int64_t maxBytes = 0;
    };

    struct LostLink {
        bool isClose = false;
        int detail = 0;  // the error's code, or whether the server closed
    };

    void UploadThread();
    void FollowRun();
    bool CreateConnection();
    bool TakeRetry() REQUIRES(publiclib::TcpLock());
    void LoginServer() REQUIRES(publiclib::TcpLock());
    void SendDataToServer(PushOrder order) EXCLUDES(publiclib::TcpLock());
    bool PushFrame(std::string_view frame, uint64_t deadline) EXCLUDES(publiclib::TcpLock());
    bool SendData(std::string_view frame) REQUIRES(publiclib::TcpLock());

    void OnConnect(publiclib::TcpError err) REQUIRES(publiclib::TcpLock());
    void OnRecv(publiclib::TcpError err, std::string_view data) REQUIRES(publiclib::TcpLock());
    void OnError(publiclib::TcpError err) REQUIRES(publiclib::TcpLock());
    void OnClose(bool byServer) REQUIRES(publiclib::TcpLock());
    void OnLoginRsp(std::string_view body) REQUIRES(publiclib::TcpLock());
    void OnResultRsp(std::string_view body) REQUIRES(publiclib::TcpLock());
    void OnBadReply(CVideoPacket::Result result) REQUIRES(publiclib::TcpLock());
    void OnLinkLost(LostLink lost) REQUIRES(publiclib::TcpLock());

    // Closes the link and wakes the thread, which sees that the run is over.
    void Close() REQUIRES(publiclib::TcpLock());
    void CloseAndReport(UploadTestResult result) REQUIRES(publiclib::TcpLock());

    UploadTestRecords m_records;  // the thread's
    videocomm::FrameReader m_frames GUARDED_BY(publiclib::TcpLock());
    publiclib::Endpoint m_server GUARDED_BY(publiclib::TcpLock());
    int m_nRetryTimes GUARDED_BY(publiclib::TcpLock()) = 0;  // of connections and logins together; never reset
    uint32_t m_uin GUARDED_BY(publiclib::TcpLock()) = 0;     // from the last login reply
    bool m_hasPushed GUARDED_BY(publiclib::TcpLock()) = false;
    uint64_t m_startTime GUARDED_BY(publiclib::TcpLock()) = 0;
    tagElapseStats m_elapse
        GUARDED_BY(publiclib::TcpLock());  // the collector reads the latest step's time from the first figure

    // From the callbacks to the thread.
    std::optional<PushOrder> m_pushOrder GUARDED_BY(publiclib::TcpLock());
    bool m_shouldReconnect GUARDED_BY(publiclib::TcpLock()) = false;
    std::optional<UploadTestRecords::UploadTestInfo> m_result GUARDED_BY(publiclib::TcpLock());
    // From the go-ahead to the push's end, a close or an error of the link is left to the thread: its next send fails,
    // or once the push is through it handles what came.
    bool m_isPushing GUARDED_BY(publiclib::TcpLock()) = false;
    std::optional<LostLink> m_lostLink GUARDED_BY(publiclib::TcpLock());

    publiclib::TcpLink<UploadTester> m_link{this, &UploadTester::OnConnect, &UploadTester::OnRecv,
                                            &UploadTester::OnError, &UploadTester::OnClose};
    publiclib::ThreadT<UploadTester> m_thread{"dvx-uptest", this, &UploadTester::UploadThread};
};

}  // namespace vexp2p
