/*
 * Writes an nginx configuration into a temporary directory, runs nginx on it as a child process
 * and reads the access log back as records. The constructor first binds a socket to a free port,
 * because the listen directive needs the number, and that socket holds the port across Stop and
 * Start. The configuration stays on disk, so Start can run again after Stop. Requests parses the
 * whole log on each call, and BytesServed sums what it yields.
 */
#include "tests/harness/Nginx.h"

#include <sys/socket.h>

#include <sstream>
#include <stdexcept>

#include "Utils/DNS.h"
#include "publiclib/SimpleSocket.h"
#include "publiclib/Text.h"
#include "testbed/Service.h"

namespace harness {

Nginx::Nginx(const std::string& root, const Options& options) : m_portKeeper(publiclib::OpenTcpSocket()) {
    const int on = 1;
    // Linux lets two TCP sockets bind the same port if both have this option and neither is
    // listening yet. nginx sets it on its own listening socket, so it can bind beside this one.
    setsockopt(m_portKeeper.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    testbed::BindOrThrow(m_portKeeper, {options.ip, 0});
    // The relative paths resolve against the prefix given with -p, so they land in m_files.
    // Without a daemon or a master, the child that m_process holds is the server itself.
    support::WriteFile(m_files / "nginx.conf",
                       publiclib::Format(R"(
        daemon off;
        master_process off;
        pid nginx.pid;
        events {}
        http {
            client_body_temp_path temp; proxy_temp_path temp; fastcgi_temp_path temp;
            uwsgi_temp_path temp; scgi_temp_path temp;
            log_format short '$status $body_bytes_sent $remote_addr $request_uri';
            access_log %s;
            sendfile on;
            %s
            server { listen %s; root %s; %s }
        })",
                                         options.accessLog ? "access.log short" : "off", options.http.c_str(),
                                         HostAndPort().c_str(), root.c_str(), options.server.c_str()));
    Start();
}

void Nginx::Start() {
    m_process.emplace(support::Command{"nginx", "-p", m_files.Path(), "-c", "nginx.conf", "-e", "stderr"});
    const auto isUpOrGone = [this] {
        publiclib::SimpleSocket probe;
        return !m_process->IsRunning() ||
               (probe.Create(publiclib::SimpleSocket::Type::Stream) && probe.Connect(Address(), 1000));
    };
    // The wait also ends when nginx exits, so only the second check tells a server that is up from
    // one that has failed.
    if (!support::WaitUntil(isUpOrGone) || !m_process->IsRunning()) {
        throw std::runtime_error("nginx did not start: " + m_process->Errors());
    }
}

std::string Nginx::HostAndPort() const {
    return vexp2p::Dns::EndpointToString(Address());
}

std::vector<Nginx::Request> Nginx::Requests(std::string_view part) const {
    std::istringstream log(support::ReadFile(m_files / "access.log"));
    std::vector<Request> requests;
    for (Request one; log >> one.status >> one.bodyBytes >> one.client && std::getline(log >> std::ws, one.target);) {
        if (one.target.find(part) != std::string::npos) {
            requests.push_back(one);
        }
    }
    return requests;
}

int64_t Nginx::BytesServed(std::string_view part) const {
    int64_t bytes = 0;
    for (const Request& request : Requests(part)) {
        bytes += request.bodyBytes;
    }
    return bytes;
}

}  // namespace harness
