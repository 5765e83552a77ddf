#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Utils/ElapseStats.h"
#include "ZKR/ZKRError.h"
#include "protocol/FrameReader.h"
#include "publiclib/TcpLink.h"

namespace vexp2p {

// How one request ended. It needs nothing of the getter, which may be on its next request by the time this is read.
struct ZKRResult {
    ZKRError error = ZKRError::None;
    std::string body{};  // for ReadTorrentReply; empty after an error
    publiclib::Endpoint server{};
    tagElapseStats elapse{};
};

class ZKRListener {
public:
    // Once for each request that got under way, unless Close came first. TCP thread, with the TCP lock held; the
    // connection is already closed.
    virtual void OnZkrCallback(ZKRResult result) REQUIRES(publiclib::TcpLock()) = 0;

protected:
    ~ZKRListener() = default;
};

// Asks the torrent server for the digests of one file of a VOD resource, one connection a request. The owner calls it
// from one thread at a time; publiclib::TcpLock() guards what it shares with the TCP thread.
class ZKRGetter {
public:
    explicit ZKRGetter(ZKRListener* listener) : m_listener(listener) {}

    // Asks for the file that holds a segment; both numbers count from 1, and file 0 is "not known yet". Blocks while it
    // resolves the server's name. The result has no error when a request is under way: this one, or an earlier one
    // that it leaves alone. With an error, the listener is not called.
    ZKRResult GetResourceZkr(std::string_view p2pKey, int fileNo, int segNo);

    bool IsWorking() const { return m_bIsWorking; }

    // Gives the open request up. The listener is not called once this has returned.
    void Close();

    // The name under which the torrent server knows a resource.
    static std::string P2PKey2ZKRKey(std::string_view p2pKey);

private:
    static ZKRResult ResolveServer();
    std::string GetServerText() const REQUIRES(publiclib::TcpLock());
    ZKRError ConnectZKRServer() REQUIRES(publiclib::TcpLock());
    void SendRequest() REQUIRES(publiclib::TcpLock());
    std::optional<ZKRError> ReadFrame(std::string_view data) REQUIRES(publiclib::TcpLock());
    void Finish(ZKRError error) REQUIRES(publiclib::TcpLock());

    void OnZKRConnect(publiclib::TcpError err) REQUIRES(publiclib::TcpLock());
    void OnZKRRecvData(publiclib::TcpError err, std::string_view data) REQUIRES(publiclib::TcpLock());
    void OnZKRError(publiclib::TcpError err) REQUIRES(publiclib::TcpLock());
    void OnZKRClose(bool byServer) REQUIRES(publiclib::TcpLock());

    ZKRListener* const m_listener;
    std::atomic<bool> m_bIsWorking = false;
    std::string m_zkrKey GUARDED_BY(publiclib::TcpLock());
    int m_fileNo GUARDED_BY(publiclib::TcpLock()) = 0;
    int m_segNo GUARDED_BY(publiclib::TcpLock()) = 0;
    uint64_t m_stepStart GUARDED_BY(publiclib::TcpLock()) = 0;
    ZKRResult m_result GUARDED_BY(publiclib::TcpLock());
    videocomm::FrameReader m_frames GUARDED_BY(publiclib::TcpLock());
    publiclib::TcpLink<ZKRGetter> m_tcpLink{this, &ZKRGetter::OnZKRConnect, &ZKRGetter::OnZKRRecvData,
                                            &ZKRGetter::OnZKRError, &ZKRGetter::OnZKRClose};
};

}  // namespace vexp2p
