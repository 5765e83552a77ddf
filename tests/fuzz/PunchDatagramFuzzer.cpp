// A punch client that has just asked to log in, and whatever its own server (even kinds) or a seed's may send.
#include "Config/GlobalConfig.h"
#include "Punch/PunchHelper.h"
#include "publiclib/UdpService.h"
#include "tests/fuzz/LoginScript.h"

namespace {

struct Owner final : vexp2p::PunchOwner {
    int64_t GetUin() const override { return 5; }
    void OnPunchLoginOK() override {}
};

constexpr publiclib::Endpoint kSeedsServer{INADDR_LOOPBACK, 1};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::CutOffFromTheNetwork();
    vexp2p::GlobalConfig::PunchMaxNotHeartbeatTimes = 1;
    vexp2p::PunchHelper::SendRelayMsg(1, 1, kSeedsServer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Owner owner;
    vexp2p::PunchHelper client(owner);
    client.Start();
    fuzz::RunScript(data, size, [&](uint8_t kind, std::string_view bytes) {
        publiclib::GetInstance<publiclib::UdpService>()->OnRecvFrom(bytes,
                                                                    kind % 2 == 0 ? client.GetServer() : kSeedsServer);
    });
    return 0;
}
