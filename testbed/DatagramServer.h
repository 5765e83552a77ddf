#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "testbed/Service.h"

namespace testbed {

// UDP sockets on one address, and the thread that serves them. Declare it after everything that its handler uses.
class DatagramServer {
public:
    struct Outgoing {
        std::string bytes;
        publiclib::Endpoint to;
    };

    // Runs on the server's thread. What it answers is sent from the port that the datagram came to.
    using Handler = std::function<std::vector<Outgoing>(std::string_view datagram, publiclib::Endpoint from)>;

    // One socket for each of `ports`; 0 is the system's choice.
    DatagramServer(uint32_t ip, const std::vector<uint16_t>& ports, Handler handler);

    publiclib::Endpoint Address(size_t index = 0) const { return publiclib::GetLocalEndpoint(m_sockets.at(index)); }

private:
    void Serve(const ServiceThread& thread) const;

    const Handler m_handler;
    const std::vector<publiclib::Descriptor> m_sockets;
    ServiceThread m_thread;
};

}  // namespace testbed
