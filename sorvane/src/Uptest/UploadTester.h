#pragma once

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
// GetInstance singleton). Its own thread only opens the connection; the test runs in the link's callbacks and occupies
// the TCP thread for the whole push. The TCP layer's lock guards every member.
class UploadTester {
public:
    // One run. Any thread; never waits.
    void Start() { m_thread.Start(); }

    // Ends the run, also in the middle of a push.
    void Stop();

private:
    void UploadThread();
    bool CreateConnection();
    bool TakeRetry() REQUIRES(publiclib::TcpLock());
    void LoginServer() REQUIRES(publiclib::TcpLock());
    void SendDataToServer(int64_t durationMs, int64_t maxBytes) REQUIRES(publiclib::TcpLock());
    bool SendData(std::string_view frame) REQUIRES(publiclib::TcpLock());

    void OnConnect(publiclib::TcpError err) REQUIRES(publiclib::TcpLock());
    void OnRecv(publiclib::TcpError err, std::string_view data) REQUIRES(publiclib::TcpLock());
    void OnError(publiclib::TcpError err) REQUIRES(publiclib::TcpLock());
    void OnClose(bool byServer) REQUIRES(publiclib::TcpLock());
    void OnLoginRsp(std::string_view body) REQUIRES(publiclib::TcpLock());
    void OnResultRsp(std::string_view body) REQUIRES(publiclib::TcpLock());
    void OnBadReply(CVideoPacket::Result result) REQUIRES(publiclib::TcpLock());

    void CloseAndReport(UploadTestResult result) REQUIRES(publiclib::TcpLock());

    UploadTestRecords m_records GUARDED_BY(publiclib::TcpLock());
    videocomm::FrameReader m_frames GUARDED_BY(publiclib::TcpLock());
    publiclib::Endpoint m_server GUARDED_BY(publiclib::TcpLock());
    int m_nRetryTimes GUARDED_BY(publiclib::TcpLock()) = 0;  // of connections and logins together; never reset
    uint32_t m_uin GUARDED_BY(publiclib::TcpLock()) = 0;     // from the last login reply
    bool m_hasPushed GUARDED_BY(publiclib::TcpLock()) = false;
    uint64_t m_startTime GUARDED_BY(publiclib::TcpLock()) = 0;
    tagElapseStats m_elapse
        GUARDED_BY(publiclib::TcpLock());  // the collector reads the latest step's time from the first figure

    publiclib::TcpLink<UploadTester> m_link{this, &UploadTester::OnConnect, &UploadTester::OnRecv,
                                            &UploadTester::OnError, &UploadTester::OnClose};
    publiclib::ThreadT<UploadTester> m_thread{"dvx-uptest", this, &UploadTester::UploadThread};
};

}  // namespace vexp2p
