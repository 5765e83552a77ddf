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
    bool TakeRetry();
    void LoginServer();
    void SendDataToServer(int64_t durationMs, int64_t maxBytes);
    bool SendData(std::string_view frame);

    void OnConnect(publiclib::TcpError err);
    void OnRecv(publiclib::TcpError err, std::string_view data);
    void OnError(publiclib::TcpError err);
    void OnClose(bool byServer);
    void OnLoginRsp(std::string_view body);
    void OnResultRsp(std::string_view body);
    void OnBadReply(CVideoPacket::Result result);

    void CloseAndReport(UploadTestResult result);

    UploadTestRecords m_records;
    videocomm::FrameReader m_frames;
    publiclib::Endpoint m_server;
    int m_nRetryTimes = 0;  // of connections and logins together; never reset
    uint32_t m_uin = 0;     // from the last login reply
    bool m_hasPushed = false;
    uint64_t m_startTime = 0;
    tagElapseStats m_elapse;  // the collector reads the latest step's time from the first figure

    publiclib::TcpLink<UploadTester> m_link{this, &UploadTester::OnConnect, &UploadTester::OnRecv,
                                            &UploadTester::OnError, &UploadTester::OnClose};
    publiclib::ThreadT<UploadTester> m_thread{"dvx-uptest", this, &UploadTester::UploadThread};
};

}  // namespace vexp2p
