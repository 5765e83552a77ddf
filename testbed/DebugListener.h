#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "protocol/DebugInfo.h"
#include "testbed/DatagramServer.h"

namespace testbed {

// The debugging tool: answers the engine's broadcast and keeps what is pushed to it, over one link at a time. Its two
// ports are fixed, so give it a network namespace. Any thread may call it.
class DebugListener {
public:
    DebugListener();

    int CountHellos() const { return m_hellos; }
    int CountLinks() const { return m_links; }
    std::vector<DebugInfo::PieceInfo> Pushes() const;

    void CloseLink();

private:
    std::vector<DatagramServer::Outgoing> OnHello(std::string_view datagram, publiclib::Endpoint from);
    void Serve(const ServiceThread& thread);
    void Receive();

    std::atomic<int> m_hellos = 0;
    std::atomic<int> m_links = 0;
    const publiclib::Descriptor m_listener;

    mutable std::mutex m_mutex;  // guards the three members below
    publiclib::Descriptor m_link;
    std::string m_received;
    std::vector<DebugInfo::PieceInfo> m_pushes;

    DatagramServer m_discovery;
    ServiceThread m_thread;
};

}  // namespace testbed
