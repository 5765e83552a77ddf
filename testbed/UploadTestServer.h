#pragma once

#include <mutex>

#include "protocol/UptestProtocol.h"
#include "testbed/FrameServer.h"

namespace testbed {

// The upload-test server. It measures nothing: its answers are given to it. Any thread may call it.
class UploadTestServer {
public:
    struct Script {
        uptest_server::ServerLoginResponse login{uptest_server::LoginResult::GoAhead, 77, 15000, 1 << 20};
        uptest_server::UploadResult result{true, 1234.5};
    };

    struct Seen {
        int logins = 0;
        int64_t fillerBytes = 0;
        int64_t uinOfData = 0;
    };

    explicit UploadTestServer(const Script& script, publiclib::Endpoint local = {kLoopback, 0});

    std::string Settings() const;
    Seen GetSeen() const;

private:
    std::string OnFrame(const videocomm::VideoCommHeader& frame);

    const Script m_script;
    mutable std::mutex m_mutex;  // guards m_seen
    Seen m_seen;
    FrameServer m_server;
};

}  // namespace testbed
