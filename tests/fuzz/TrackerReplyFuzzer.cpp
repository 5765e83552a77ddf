// A tracker client that has just asked to log in, and whatever its tracker may send.
#include <array>

#include "Config/GlobalConfig.h"
#include "PeerServer/PeerServer.h"
#include "Stun/StunHelper.h"
#include "protocol/VideoPacket.h"
#include "tests/fuzz/LoginScript.h"

namespace {

using namespace vexp2p;
using videocomm::Command;

struct Listener final : PeerServerListener {
    void OnPeerServerLoginOK() override {}

    void OnQuerySeedRsp(int ret, std::string_view body) override {
        if (PeerServer::ParseQuerySeedRsp(1, body).has_value() != (ret == 0)) {
            __builtin_trap();
        }
    }
};

// The kinds from 0 are bodies, which get a good frame; any other is a whole datagram.
std::string MakeDatagram(uint8_t kind, std::string_view bytes) {
    constexpr std::array kCommands{Command::TrackerLogin, Command::TrackerHeartBeat, Command::TrackerReport,
                                   Command::TrackerQuerySeed};
    std::string datagram(bytes);
    if (kind < kCommands.size()) {
        CVideoPacket packet;
        packet.header.basic.command = kCommands[kind];
        packet.setBody(datagram);
        packet.encode(datagram);
    }
    return datagram;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::CutOffFromTheNetwork();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GlobalInfo::UdpRealIP = 0;
    GlobalConfig::PeerServerMaxNotHeartbeatTimes = 1;
    Listener listener;
    PeerServer client;
    client.Start();
    client.QuerySeed("a", 1, &listener);
    fuzz::RunPass(kTickMs);
    fuzz::RunScript(data, size, [&](uint8_t kind, std::string_view bytes) {
        publiclib::GetInstance<publiclib::UdpService>()->OnRecvFrom(MakeDatagram(kind, bytes), client.GetServer());
    });
    publiclib::GetInstance<StunHelper>()->Stop();
    return 0;
}
