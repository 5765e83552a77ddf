#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace harness {

// A real nginx, one process, serving a directory on a port of the system's choosing.
class Nginx {
public:
    struct Options {
        uint32_t ip = support::kLoopback;
        std::string server{};  // more directives for the server block
        std::string http{};    // and for the http block
        bool accessLog = true;
    };

    // One line of the access log, which nginx writes when a request ends.
    struct Request {
        int status = 0;
        int64_t bodyBytes = 0;
        std::string client{};  // its address
        std::string target{};  // path and query
    };

    // Throws when it does not come up.
    Nginx(const std::string& root, const Options& options);
    explicit Nginx(const std::string& root) : Nginx(root, Options()) {}

    publiclib::Endpoint Address() const { return publiclib::GetLocalEndpoint(m_portKeeper); }
    std::string HostAndPort() const;
    std::string Url(std::string_view target) const { return "http://" + HostAndPort() + std::string(target); }

    // Those whose target contains `part`.
    std::vector<Request> Requests(std::string_view part = "") const;
    int64_t BytesServed(std::string_view part = ".ts") const;

    // Stopped, the port refuses connections and stays ours.
    void Stop() { m_process.reset(); }
    void Start();

private:
    support::TempDir m_files;
    publiclib::Descriptor m_portKeeper;  // bound and not listening, so that nobody else can take the port
    std::optional<support::Process> m_process;
};

}  // namespace harness
