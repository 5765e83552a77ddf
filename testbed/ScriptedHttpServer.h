#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "publiclib/Socket.h"

namespace testbed {

struct HttpRequest {
    std::string head;    // as it came
    std::string target;  // path and query
    std::string path;
    int64_t from = -1;  // of "Range:"; -1 = not given
    int64_t to = -1;
    int index = 0;       // among all requests to the server, from 0
    int connection = 0;  // which connection brought it, from 0
};

// One request and the means to answer it, well or badly. Unless the handler closes it, the connection then waits for
// the next request, so a handler that just returns is a server that stalls.
class HttpExchange {
public:
    const HttpRequest request;

    HttpExchange(HttpRequest received, publiclib::Descriptor& socket, const std::atomic<bool>& stopping)
        : request(std::move(received)), m_socket(socket), m_stopping(stopping) {}

    // Answers as a good server does: 200, or 206 or 416 to a range.
    void Serve(std::string_view content) { ServeCut(content, content.size()); }

    // The same, but the connection is closed after `bodyBytes` if the body is longer.
    void ServeCut(std::string_view content, size_t bodyBytes);

    // A 206 with these bytes of `content` (`to` inclusive), whatever was asked for.
    void ServeRange(std::string_view content, size_t from, size_t to);

    // A reply with a Content-Length. Each line of `headers` ends in "\r\n". Reply(200, content) ignores a range.
    void Reply(int status, std::string_view body = "", std::string_view headers = "");
    void ReplyChunked(std::string_view body, size_t chunkSize);
    void Redirect(const std::string& location) { Reply(302, "", "Location: " + location + "\r\n"); }

    // Raw bytes. The client may read consecutive sends as one; Pause between them makes that unlikely.
    void Send(std::string_view bytes);
    static void Pause();

    // Blocks until `condition` holds (true) or the server stops (false).
    bool WaitUntil(const std::function<bool()>& condition) const;

    // An orderly close, after what was sent.
    void Close() { m_socket.Close(); }
    void Reset();

    static std::string Head(int status, std::string_view headers);

private:
    publiclib::Descriptor& m_socket;
    const std::atomic<bool>& m_stopping;
};

// An HTTP server on a loopback port of the system's choosing, for the faults that a real one will not give. Each
// connection has a thread, so handlers may block and may run side by side. Any thread may call it.
class ScriptedHttpServer {
public:
    // Each request runs a copy of the handler, so state that it keeps must be captured by reference.
    using Handler = std::function<void(HttpExchange&)>;

    // Throws when it cannot listen.
    explicit ScriptedHttpServer(Handler handler);
    // Closes every connection and waits for the handlers: declare the server after what they use.
    ~ScriptedHttpServer();

    // For the requests from now on.
    void SetHandler(Handler handler);

    publiclib::Endpoint Address() const { return publiclib::GetLocalEndpoint(m_listener); }
    std::string HostAndPort() const;
    std::string Url(std::string_view target) const { return "http://" + HostAndPort() + std::string(target); }

    // A request is listed before its handler runs.
    std::vector<HttpRequest> Requests() const;
    int CountRequests(std::string_view targetPart = "") const;
    int OpenConnections() const { return m_open; }

private:
    void Accept();
    void Converse(publiclib::Descriptor socket, int connection) noexcept;
    std::optional<std::string> ReadHead(const publiclib::Descriptor& socket, std::string& received) const;

    publiclib::Descriptor m_listener;
    std::atomic<bool> m_stopping = false;
    std::atomic<int> m_open = 0;

    mutable std::mutex m_mutex;  // guards the two members below
    Handler m_handler;
    std::vector<HttpRequest> m_requests;

    std::thread m_acceptor;
};

}  // namespace testbed
