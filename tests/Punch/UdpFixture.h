// What the tests of the punch client and of the tracker client share.
#pragma once

#include <gmock/gmock.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Reportor/Reportor.h"
#include "Utils/DNS.h"
#include "Utils/Logger.h"
#include "protocol/PunchProtocol.h"
#include "publiclib/UdpSession.h"
#include "tests/support/Support.h"

namespace support {

// The engine's UDP socket and thread, with a punch server that the test plays. The test is the timer thread too.
class UdpFixture : public testing::Test {
protected:
    UdpFixture() {
        vexp2p::Logger::SetLogFunc(CaptureLog);
        vexp2p::GlobalConfig::PunchServerHost = "127.0.0.1";
        vexp2p::GlobalConfig::PunchServerPort = m_punchServer.Address().port;
        StartUdp();
    }

    ~UdpFixture() override { m_udp->Stop(); }

    void StartUdp() {
        ASSERT_TRUE(m_udp->CreateSocket(kLoopback, 0));
        m_catchAll.Create(publiclib::kCatchAllKey);
        ASSERT_TRUE(m_udp->Start());
    }

    // Returns once the UDP thread is done with the datagram, which a second one behind it shows.
    void Arrive(const UdpPeer& from, std::string_view bytes) {
        const publiclib::Endpoint engine{kLoopback, m_udp->GetPort()};
        const int before = m_markers;
        {
            // Puts what the test has done so far before the callbacks that this datagram causes.
            const publiclib::Locker lock(m_udp->GetLock());
            from.Send(bytes, engine);
        }
        m_marker.Send("marker", engine);
        ASSERT_TRUE(WaitUntil([&] { return m_markers > before; }));
    }

    // The same, and the events that it posted have run.
    void Deliver(const UdpPeer& from, std::string_view bytes) {
        Arrive(from, bytes);
        RunEvents();
    }

    // Takes what has come so far.
    static int Drain(const UdpPeer& peer) {
        int count = 0;
        while (peer.Receive(0ms)) {
            ++count;
        }
        return count;
    }

    // Runs ticks until the log has gained a line with `text`, and answers how many that took.
    static int TicksUntil(std::string_view text) {
        constexpr int kLimit = 200;
        const int before = CountLogLines(text);
        for (int ticks = 1; ticks <= kLimit; ++ticks) {
            RunTicks();
            if (CountLogLines(text) > before) {
                return ticks;
            }
        }
        ADD_FAILURE() << "never logged: " << text;
        return -1;
    }

    // The quality reports since the last call, each as "server type/tries/code/server result" or "server type/domain".
    static std::vector<std::string> TakeReports() {
        std::vector<std::string> reports;
        while (auto item = publiclib::GetInstance<vexp2p::Reportor>()->PopReportItem()) {
            auto& pairs = item->pairs;
            reports.push_back(pairs["svrType"] + "/" +
                              (pairs.contains("domain")
                                   ? pairs["domain"]
                                   : pairs["tryTimes"] + "/" + pairs["errCode"] + "/" + pairs["svrRetCode"]));
        }
        return reports;
    }

    // From now on no name resolves, and none is asked of the system.
    void BreakDns() { publiclib::GetInstance<vexp2p::Dns>()->SetHttpDnsServer(m_deadDns.Address()); }

    // The next punch record with `command`; others before it are skipped.
    template <class Record>
    static Record ReceivePunch(const UdpPeer& server, vexp2p::PunchProtocol::Command command) {
        while (const auto datagram = server.Receive()) {
            if (vexp2p::PunchProtocol::PeekHead(datagram->bytes).value().command == command) {
                return vorl::DecodeOrThrow<Record>(datagram->bytes);
            }
        }
        throw std::runtime_error("the punch server heard nothing");
    }

    static std::string PunchReply(vexp2p::PunchProtocol::Command command, int result = 0, const std::string& host = "",
                                  int port = 0) {
        return vorl::Encode(vexp2p::PunchProtocol::AddressRsp{
            {.command = command}, static_cast<vexp2p::PunchProtocol::Result>(result), host, port});
    }

    publiclib::UdpService* const m_udp = publiclib::GetInstance<publiclib::UdpService>();
    UdpPeer m_punchServer;
    std::atomic<int> m_strays = 0;  // datagrams that no session took

private:
    void OnStray(std::string_view /*data*/, publiclib::Endpoint from) {
        ++(from == m_marker.Address() ? m_markers : m_strays);
    }

    UdpPeer m_marker;
    RefusingPort m_deadDns;
    std::atomic<int> m_markers = 0;
    publiclib::UdpSession<UdpFixture> m_catchAll{this, &UdpFixture::OnStray};
};

}  // namespace support
