#pragma once

#include <functional>
#include <list>
#include <string>

#include "protocol/FrameReader.h"
#include "testbed/Service.h"

namespace testbed {

// A TCP server of CVideoPacket frames, on one thread. A connection lasts until the client closes it or sends something
// that is not a frame. Declare the server after everything that its handler uses.
class FrameServer {
public:
    // Runs on the server's thread, for each frame, and answers the bytes to send back (none if empty). Connections are
    // numbered from 0.
    using Handler = std::function<std::string(const videocomm::VideoCommHeader& request, int connection)>;

    FrameServer(publiclib::Endpoint local, Handler handler);

    publiclib::Endpoint Address() const { return publiclib::GetLocalEndpoint(m_listener); }

private:
    struct Connection {
        publiclib::Descriptor socket;
        int number = 0;
        videocomm::FrameReader reader{};
        std::string unsent{};
    };

    void Serve(const ServiceThread& thread);

    // False when the connection is over.
    bool Receive(Connection& connection) const;
    static bool Flush(Connection& connection);

    const Handler m_handler;
    const publiclib::Descriptor m_listener;
    std::list<Connection> m_connections;
    int m_accepted = 0;
    ServiceThread m_thread;
};

}  // namespace testbed
