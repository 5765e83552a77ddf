#include "testbed/DebugListener.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "Utils/StateFile.h"

namespace testbed {
namespace {

using namespace std::string_view_literals;

constexpr uint16_t kDiscoveryPort = 60000;
constexpr uint16_t kLinkPort = 50000;

}  // namespace

DebugListener::DebugListener()
    : m_listener(Listen({0, kLinkPort})),
      m_discovery(0, {kDiscoveryPort},
                  [this](std::string_view datagram, publiclib::Endpoint from) { return OnHello(datagram, from); }),
      m_thread([this](const ServiceThread& thread) { Serve(thread); }) {}

std::vector<DebugInfo::PieceInfo> DebugListener::Pushes() const {
    const std::lock_guard lock(m_mutex);
    return m_pushes;
}

void DebugListener::CloseLink() {
    const std::lock_guard lock(m_mutex);
    shutdown(m_link.Get(), SHUT_RDWR);
}

std::vector<DatagramServer::Outgoing> DebugListener::OnHello(std::string_view datagram, publiclib::Endpoint from) {
    if (datagram != "hello\0"sv) {
        return {};
    }
    ++m_hellos;
    return {{"world", from}};
}

void DebugListener::Serve(const ServiceThread& thread) {
    std::unique_lock lock(m_mutex);
    const int link = m_link.Get();
    lock.unlock();
    thread.Poll({{m_listener.Get(), POLLIN, 0}, {link, POLLIN, 0}});
    lock.lock();
    if (publiclib::Descriptor socket = AcceptOne(m_listener)) {
        m_link = std::move(socket);
        m_received.clear();
        ++m_links;
    }
    Receive();
}

void DebugListener::Receive() {
    std::array<char, 65536> buffer;
    const ssize_t size = recv(m_link.Get(), buffer.data(), buffer.size(), 0);
    if (size <= 0) {
        if (size == 0 || errno != EAGAIN) {
            m_link.Close();
        }
        return;
    }
    m_received.append(buffer.data(), size);
    for (std::string record; vexp2p::StateFile::Reader(m_received).GetText(record);) {
        m_received.erase(0, sizeof(uint32_t) + record.size());
        if (auto push = vorl::Decode<DebugInfo::PieceInfo>(record)) {
            m_pushes.push_back(std::move(*push));
        }
    }
}

}  // namespace testbed
