#include "testbed/DatagramServer.h"

#include <sys/socket.h>

#include <array>

namespace testbed {
namespace {

constexpr size_t kMaxDatagram = 65536;
// Room for a burst, as an engine's large report in many datagrams is.
constexpr int kReceiveBufferBytes = 4 << 20;

std::vector<publiclib::Descriptor> BindAll(uint32_t ip, const std::vector<uint16_t>& ports) {
    std::vector<publiclib::Descriptor> sockets;
    sockets.reserve(ports.size());
    for (const uint16_t port : ports) {
        publiclib::Descriptor& socket = sockets.emplace_back(publiclib::OpenUdpSocket());
        setsockopt(socket.Get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
        BindOrThrow(socket, {ip, port});
    }
    return sockets;
}

}  // namespace

DatagramServer::DatagramServer(uint32_t ip, const std::vector<uint16_t>& ports, Handler handler)
    : m_handler(std::move(handler)),
      m_sockets(BindAll(ip, ports)),
      m_thread([this](const ServiceThread& thread) { Serve(thread); }) {}

void DatagramServer::Serve(const ServiceThread& thread) const {
    std::vector<pollfd> waits;
    waits.reserve(m_sockets.size());
    for (const publiclib::Descriptor& socket : m_sockets) {
        waits.push_back({socket.Get(), POLLIN, 0});
    }
    thread.Poll(std::move(waits));

    std::array<char, kMaxDatagram> buffer;
    for (const publiclib::Descriptor& socket : m_sockets) {
        publiclib::Endpoint from;
        const int size = publiclib::ReceiveDatagram(socket, buffer, from);
        if (size <= 0) {
            continue;
        }
        for (const Outgoing& outgoing : m_handler({buffer.data(), static_cast<size_t>(size)}, from)) {
            publiclib::SendDatagram(socket, outgoing.bytes, outgoing.to);
        }
    }
}

}  // namespace testbed
