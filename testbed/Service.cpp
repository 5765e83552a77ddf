#include "testbed/Service.h"

#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "Utils/DNS.h"

namespace testbed {

std::string Setting(std::string_view name, int value) {
    return '"' + std::string(name) + "\":" + std::to_string(value);
}

std::string HostSetting(std::string_view name, uint32_t ip) {
    return '"' + std::string(name) + "\":\"" + vexp2p::Dns::HostIpToString(ip) + '"';
}

std::string JoinSettings(std::initializer_list<std::string> members) {
    std::string joined;
    for (const std::string& member : members) {
        if (!joined.empty() && !member.empty()) {
            joined += ',';
        }
        joined += member;
    }
    return joined;
}

std::string SettingsJson(std::initializer_list<std::string> members) {
    return '{' + JoinSettings(members) + '}';
}

void BindOrThrow(const publiclib::Descriptor& socket, publiclib::Endpoint local) {
    if (!socket || !publiclib::Bind(socket, local)) {
        const int error = errno;
        throw std::system_error(error, std::generic_category(), "cannot bind " + vexp2p::Dns::EndpointToString(local));
    }
}

publiclib::Descriptor Listen(publiclib::Endpoint local) {
    publiclib::Descriptor socket = publiclib::OpenTcpSocket();
    // So that a server can be started again on the port that it had.
    const int on = 1;
    setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    BindOrThrow(socket, local);
    if (listen(socket.Get(), SOMAXCONN) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot listen");
    }
    return socket;
}

publiclib::Descriptor AcceptOne(const publiclib::Descriptor& listener) {
    return publiclib::Descriptor(accept4(listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

ServiceThread::ServiceThread(std::function<void(const ServiceThread&)> step)
    : m_thread([this, step = std::move(step)] {
          while (!m_stopping) {
              step(*this);
          }
      }) {}

ServiceThread::~ServiceThread() {
    m_stopping = true;
    m_waker.Wake();
    m_thread.join();
}

void ServiceThread::Poll(std::vector<pollfd> sockets, int ms) const {
    sockets.push_back({m_waker.Get(), POLLIN, 0});
    publiclib::Poll(sockets, ms);
}

}  // namespace testbed
