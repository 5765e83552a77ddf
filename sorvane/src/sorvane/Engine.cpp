#include "sorvane/Engine.h"

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "PeerManager/PeerDataDispatcher.h"
#include "PeerServer/PeerServer.h"
#include "Reportor/Reportor.h"
#include "ServerConfig/ServerConfig.h"
#include "Stun/StunHelper.h"
#include "Task/TaskManager.h"
#include "Uptest/UploadTester.h"
#include "Utils/DNS.h"
#include "Utils/Logger.h"
#include "Utils/Utils.h"
#include "publiclib/TcpLayer.h"
#include "publiclib/Tick.h"
#include "publiclib/UdpService.h"

namespace vexp2p {

using publiclib::GetInstance;
using publiclib::TcpLayer;
using publiclib::TimerThread;
using publiclib::UdpService;

namespace {

void ApplyUserConfig(const char* userJson) {
    GlobalInfo::SetUserConfig(userJson);
    LOG_INFO("os version: %s", GlobalInfo::OSVersion.Get().c_str());
    LOG_INFO("app version: %s", GlobalInfo::AppVersion.Get().c_str());
    LOG_INFO("GUID: %s", GlobalInfo::GUID.Get().c_str());
    LOG_INFO("ZebOpenID: %s", GlobalInfo::ZebOpenID.Get().c_str());
    LOG_INFO("Kovo: %s", GlobalInfo::Kovo.Get().c_str());
    LOG_INFO("platform: %d", GlobalInfo::Platform.load());
    LOG_INFO("cache dir: %s", GlobalInfo::CacheDir.Get().c_str());
    LOG_INFO("data dir: %s", GlobalInfo::DataDir.Get().c_str());
}

// Without a free port the engine runs on, from the CDN alone.
void StartUdp() {
    UdpService& udp = *GetInstance<UdpService>();
    if (udp.CreateSocket(0, UdpService::kDefaultPort)) {
        udp.Start();
    }
    GlobalInfo::UdpLocalPort = udp.GetPort();
    GlobalInfo::UdpLocalIP = Utils::GetLocalIP();
    LOG_INFO("udp local ip: %s, port: %u", Dns::HostIpToString(GlobalInfo::UdpLocalIP).c_str(), udp.GetPort());
}

void StartPeerNetwork() {
    GetInstance<StunHelper>()->SetListener([] {
        GetInstance<PeerServer>()->OnStunOK();
        GetInstance<PeerServerForLive>()->OnStunOK();
    });
    GetInstance<PeerServer>()->Start();
    GetInstance<PeerDataDispatcher>()->Start(
        [](const std::string& key, std::string_view data, publiclib::Endpoint from) {
            GetInstance<TaskManager>()->OnPeerReq(key, data, from);
        });
}

template <class Service>
void StopThread(const char* name, void (Service::*stop)()) {
    const uint64_t start = publiclib::Tick::GetUpTimeMS();
    (GetInstance<Service>()->*stop)();
    LOG_INFO("%s thread stop ok, elapse: %d ms", name, publiclib::Tick::ElapsedMS(start));
}

}  // namespace

void Engine::Init(const char* userJson) {
    if (m_isInitialised) {
        return;
    }
    LOG_INFO("p2p version: %s", GlobalInfo::P2PVersion);
    if (userJson != nullptr) {
        ApplyUserConfig(userJson);
    }
    GlobalConfig::LoadServerConfig();

    GetInstance<Reportor>()->Start();
    GetInstance<TimerThread>()->Start();
    GetInstance<TcpLayer>()->Start();
    StartUdp();
    StartPeerNetwork();
    GetInstance<TaskManager>()->Init();
    SetInitialised(true);
}

// Whatever could start a service again goes before it, and the sockets go last, after the logouts and the byes.
void Engine::Uninit() {
    if (!m_isInitialised) {
        return;
    }
    SetInitialised(false);

    GetInstance<UploadTester>()->Stop();  // its push may be under way: it ends at once
    StopThread("timer", &TimerThread::Join);
    ServerConfig::Stop();
    GetInstance<PeerServer>()->Stop();
    GetInstance<PeerServerForLive>()->Stop();
    StopThread("stun", &StunHelper::Stop);
    StopThread("Upload Tester", &UploadTester::Stop);
    StopThread("report", &Reportor::Stop);
    GetInstance<TaskManager>()->Uninit();
    StopThread("tcp", &TcpLayer::Join);
    StopThread("udp", &UdpService::Stop);
    LOG_INFO("byebye !!!");
}

void Engine::SetInitialised(bool isInitialised) {
    const publiclib::Locker lock(m_stateMutex);
    m_isInitialised = isInitialised;
}

void Engine::SetAppState(int state) {
    if (state != VEXP2P_APP_BACKGROUND && state != VEXP2P_APP_FOREGROUND) {
        return;
    }
    const publiclib::Locker lock(m_stateMutex);
    if (GlobalInfo::AppState.exchange(state) == state || !m_isInitialised) {
        return;
    }
    if (state == VEXP2P_APP_BACKGROUND) {
        GetInstance<TaskManager>()->AppFrontToBack();
    } else {
        GetInstance<TaskManager>()->AppBackToFront();
    }
}

}  // namespace vexp2p
