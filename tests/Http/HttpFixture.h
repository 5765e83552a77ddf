// What the tests of the HTTP clients share.
#pragma once

#include <gmock/gmock.h>

#include "Utils/DNS.h"
#include "publiclib/TcpLayer.h"
#include "publiclib/Tick.h"
#include "testbed/ScriptedHttpServer.h"
#include "tests/support/Support.h"

namespace support {

// A running TCP thread and a server that stalls until it is given a handler.
class HttpFixture : public testing::Test {
protected:
    using Exchange = testbed::HttpExchange;

    HttpFixture() { publiclib::GetInstance<publiclib::TcpLayer>()->Start(); }
    ~HttpFixture() override { publiclib::GetInstance<publiclib::TcpLayer>()->Join(); }

    void WaitForRequests(int count) const {
        ASSERT_TRUE(WaitUntil([&] { return m_server.CountRequests() >= count; }));
    }

    void WaitForNoConnections() const {
        ASSERT_TRUE(WaitUntil([&] { return m_server.OpenConnections() == 0; }));
    }

    // Moves the clock between two callbacks of the TCP thread.
    static void Advance(uint64_t ms) {
        const publiclib::Locker lock(publiclib::TcpLock());
        publiclib::Tick::Advance(ms);
    }

    std::string RefusedUrl() const { return "http://127.0.0.1:" + std::to_string(m_refusing.Address().port) + "/"; }

    // From now on only dotted addresses resolve.
    void BreakDns() const { publiclib::GetInstance<vexp2p::Dns>()->SetHttpDnsServer(m_refusing.Address()); }

    RefusingPort m_refusing;
    testbed::ScriptedHttpServer m_server{[](Exchange&) {}};
};

}  // namespace support
