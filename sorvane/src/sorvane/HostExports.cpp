// The exports that lend the engine's tracker login and UDP socket to a host's own peer client.
#include <cstddef>
#include <string>
#include <vector>

#include "Global/GlobalInfo.h"
#include "PeerServer/PeerServer.h"
#include "Punch/PunchHelper.h"
#include "publiclib/UdpService.h"
#include "sorvane.h"
#include "sorvane/ApiGuard.h"

using namespace vexp2p;
using publiclib::GetInstance;

namespace {

constexpr int kFailed = -1;
constexpr int kSeedsPerQuery = 30;

// Without the API lock: a host answers from inside its callbacks, where the UDP service's lock is held, and the holder
// of the API lock may be waiting for that. The socket and the tracker client guard themselves and outlive an Uninit.
template <class Work>
int WithNetwork(Work&& work) noexcept {
    return Guarded(Needs::Engine, kFailed, work);
}

template <class Out, class Value>
void WriteIfWanted(Out* out, const std::atomic<Value>& value) {
    if (out != nullptr) {
        *out = value;
    }
}

std::vector<std::string> ToTexts(const unsigned* fileIds, int count) {
    std::vector<std::string> texts;
    for (int i = 0; fileIds != nullptr && i < count; ++i) {
        texts.push_back(std::to_string(fileIds[i]));
    }
    return texts;
}

}  // namespace

void SetUdpRecvCallback(VEXP2P_UdpRecvCallback callback, void* param) {
    Guarded(Needs::Lock, [&] { GlobalInfo::UdpRecvCallback.Set(callback, param); });
}

void SetQuerySeedCallback(VEXP2P_QuerySeedCallback callback, void* param) {
    Guarded(Needs::Lock, [&] { GlobalInfo::QuerySeedCallback.Set(callback, param); });
}

void SetRelayReqCallback(VEXP2P_RelayReqCallback callback, void* param) {
    Guarded(Needs::Lock, [&] { GlobalInfo::RelayReqCallback.Set(callback, param); });
}

void SetRelayRspCallback(VEXP2P_RelayRspCallback callback, void* param) {
    Guarded(Needs::Lock, [&] { GlobalInfo::RelayRspCallback.Set(callback, param); });
}

int TestPunchType(int peerNatType) {
    return WithNetwork(
        [&] { return PunchHelper::TestPunchType(static_cast<int>(GlobalInfo::NatType.load()), peerNatType); });
}

int GetUdpIPAndPort(unsigned* localIp, unsigned short* localPort, unsigned* realIp, unsigned short* realPort) {
    WriteIfWanted(localIp, GlobalInfo::UdpLocalIP);
    WriteIfWanted(localPort, GlobalInfo::UdpLocalPort);
    WriteIfWanted(realIp, GlobalInfo::UdpRealIP);
    WriteIfWanted(realPort, GlobalInfo::UdpRealPort);
    return 0;
}

long long GetPeerServerUin() {
    return Guarded(Needs::Nothing, 0LL, [] { return GetInstance<PeerServer>()->GetUin(); });
}

int RelayPunchReq(int channelId, long long peerUin, unsigned ip, unsigned short port) {
    return WithNetwork([&] { return GetInstance<PeerServer>()->RelayPunchReq(channelId, peerUin, {ip, port}); });
}

int QuerySeed(unsigned fileId) {
    if (fileId == 0) {
        return kFailed;
    }
    return WithNetwork(
        [&] { return GetInstance<PeerServer>()->QuerySeed(std::to_string(fileId), kSeedsPerQuery, nullptr); });
}

int SendUdpData(const char* data, int len, unsigned ip, unsigned short port, int flags) {
    if (data == nullptr || len < 1) {
        return kFailed;
    }
    return WithNetwork([&] {
        return GetInstance<publiclib::UdpService>()->SendTo(std::string_view(data, len), {ip, port}, flags);
    });
}

int ReportFileID(const unsigned* added, int addedCount, const unsigned* removed, int removedCount) {
    return WithNetwork([&] {
        switch (GetInstance<PeerServer>()->ReportFileID(ToTexts(added, addedCount), ToTexts(removed, removedCount),
                                                        false)) {
            case TrackerError::None:
                return 0;
            case TrackerError::NotLoggedIn:
                return int{VEXP2P_REPORT_NOT_LOGGED_IN};
            default:
                return int{VEXP2P_REPORT_NOT_SENT};
        }
    });
}
