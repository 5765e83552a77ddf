#include "localProxy/src/api/LocalProxy.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>

#include "localProxy/src/localserver/LocalServer.h"
#include "localProxy/src/log/LogHelper.h"
#include "publiclib/Mutex.h"
#include "publiclib/Singleton.h"
#include "publiclib/Tick.h"

namespace localproxy {
namespace {

constexpr uint16_t kFirstPort = 10000;
constexpr uint16_t kLastPort = 19999;
constexpr int kPortAttempts = 100;
constexpr int kFailed = -1;

struct ProxyState {
    publiclib::Mutex lock;  // guards the two below
    int users GUARDED_BY(lock) = 0;
    std::unique_ptr<LocalServer> server GUARDED_BY(lock);
};

constinit std::atomic<uint16_t> g_port = 0;

std::unique_ptr<LocalServer> CreateOnRandomPort() {
    // A generator of our own leaves the host's alone; the process id keeps players that start together apart.
    std::seed_seq seed{publiclib::Tick::GetWallTime(), static_cast<int64_t>(publiclib::Tick::GetUpTimeMS()),
                       static_cast<int64_t>(getpid())};
    std::minstd_rand random(seed);
    std::uniform_int_distribution<uint16_t> ports(kFirstPort, kLastPort);
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        g_port = ports(random);
        if (auto server = LocalServer::Create(g_port)) {
            return server;
        }
    }
    return nullptr;
}

}  // namespace

int lpInit() {
    ProxyState& state = *publiclib::GetInstance<ProxyState>();
    const publiclib::Locker locker(state.lock);
    ++state.users;
    if (!state.server) {
        auto server = CreateOnRandomPort();
        if (!server) {
            return kFailed;
        }
        if (!server->Start()) {
            PROXY_LOG_ERROR("lpInit init LocalHttpServer failed:%d", kFailed);
            return kFailed;
        }
        state.server = std::move(server);
    }
    PROXY_LOG_INFO("LocalServer Init success port:%d, init counter:%d", lpGetPort(), state.users);
    return 0;
}

void lpDeInit() {
    ProxyState& state = *publiclib::GetInstance<ProxyState>();
    const publiclib::Locker locker(state.lock);
    if (state.users > 0 && --state.users == 0) {
        state.server.reset();
    }
    PROXY_LOG_INFO("LocalServer DeInit success port:%d, init counter:%d", lpGetPort(), state.users);
}

uint16_t lpGetPort() {
    return g_port;
}

bool lpHasPlugin(const char* name) {
    return name != nullptr && std::strstr("{sorvane}", name) != nullptr;
}

}  // namespace localproxy
