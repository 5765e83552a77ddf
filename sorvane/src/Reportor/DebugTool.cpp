#include "Reportor/DebugTool.h"

#include <array>

#include "Utils/StateFile.h"
#include "Utils/Utils.h"
#include "publiclib/Tick.h"

namespace vexp2p {
namespace {

using namespace std::string_view_literals;
using publiclib::SimpleSocket;
using publiclib::Tick;

constexpr std::string_view kHello = "hello\0"sv;
constexpr std::string_view kAnswer = "world";
constexpr int kHelloIntervalMs = 5000;
constexpr int kConnectTimeoutMs = 10;
constexpr uint32_t kBroadcastHost = 0xFF;

}  // namespace

bool DebugTool::IsDebugToolOpen() {
    if (m_toolIp != 0) {
        return true;
    }
    std::array<char, kAnswer.size()> answer{};
    publiclib::Endpoint sender;
    if (m_discovery.IsOpen() && m_discovery.RecvFrom(answer, sender) >= 0) {
        if (std::string_view(answer.data(), answer.size()) == kAnswer) {
            m_toolIp = sender.ip;
        }
    } else if (!m_lastHelloTime || Tick::ElapsedMS(*m_lastHelloTime) > kHelloIntervalMs) {
        SendHello();
    }
    return m_toolIp != 0;
}

void DebugTool::SendHello() {
    m_lastHelloTime = Tick::GetUpTimeMS();
    const uint32_t localIp = Utils::GetLocalIP();
    if (localIp == 0) {
        return;
    }
    if (!m_discovery.IsOpen() && m_discovery.Create(SimpleSocket::Type::Datagram)) {
        m_discovery.EnableBroadcast();
    }
    m_discovery.SendTo(kHello, {localIp | kBroadcastHost, kDiscoveryPort});
}

bool DebugTool::IsConnected() {
    if (!IsDebugToolOpen()) {
        return false;
    }
    // The tool never speaks, so a readable link is one that it has closed.
    if (m_link.IsReadable(0)) {
        m_link.Close();
    }
    return m_link.IsConnected() ||
           (m_link.Create(SimpleSocket::Type::Stream) && m_link.Connect({m_toolIp, kLinkPort}, kConnectTimeoutMs));
}

void DebugTool::SendPieceInfo(const DebugInfo::PieceInfo& info) {
    if (!IsConnected()) {
        return;
    }
    StateFile::Writer push;
    push.PutText(vorl::Encode(info));
    // After part of a record the tool could not find the start of the next.
    if (m_link.Send(push.Bytes()) != std::ssize(push.Bytes())) {
        m_link.Close();
    }
}

}  // namespace vexp2p
