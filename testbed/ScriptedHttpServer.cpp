#include "testbed/ScriptedHttpServer.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <future>
#include <system_error>

#include "Utils/DNS.h"
#include "Utils/HttpHelper.h"
#include "publiclib/Text.h"
#include "testbed/Service.h"

namespace testbed {

using publiclib::Descriptor;
using publiclib::Format;
namespace HttpHelper = vexp2p::HttpHelper;

namespace {

constexpr int kPollMs = 5;  // how soon a blocked thread sees that the server stops
constexpr int kPauseMs = 20;
constexpr int kRangeNotSatisfiable = 416;

HttpRequest ParseRequest(std::string head) {
    HttpRequest request;
    const size_t start = head.find(' ') + 1;
    request.target = head.substr(start, head.find(" HTTP/", start) - start);
    request.path = request.target.substr(0, request.target.find('?'));
    if (const auto range = HttpHelper::GetHeaderValue(head, "Range:")) {
        const std::string last = range->substr(range->find('-') + 1);
        request.from = publiclib::ToInt64(range->substr(range->find('=') + 1));
        request.to = last.empty() ? -1 : publiclib::ToInt64(last);
    }
    request.head = std::move(head);
    return request;
}

std::string LengthHead(int status, size_t length, std::string_view headers) {
    return HttpExchange::Head(status, Format("Content-Length: %zu\r\n", length).append(headers));
}

std::string RangeHead(size_t from, size_t to, size_t total) {
    return LengthHead(HttpHelper::kPartialContent, to - from + 1,
                      Format("Content-Range: bytes %zu-%zu/%zu\r\n", from, to, total));
}

void SetLinger(const Descriptor& socket, bool resetOnClose) {
    const linger option{resetOnClose ? 1 : 0, 0};
    setsockopt(socket.Get(), SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

}  // namespace

std::string HttpExchange::Head(int status, std::string_view headers) {
    return Format("HTTP/1.1 %d Scripted\r\n", status).append(headers).append("\r\n");
}

void HttpExchange::ServeCut(std::string_view content, size_t bodyBytes) {
    const auto size = static_cast<int64_t>(content.size());
    std::string_view body = content;
    if (request.from < 0) {
        Send(LengthHead(HttpHelper::kOk, content.size(), ""));
    } else if (request.from < size && (request.to < 0 || request.to >= request.from)) {
        const int64_t to = request.to < 0 ? size - 1 : std::min(request.to, size - 1);
        body = content.substr(request.from, to - request.from + 1);
        Send(RangeHead(request.from, to, content.size()));
    } else {
        Reply(kRangeNotSatisfiable);
        return;
    }
    Send(body.substr(0, bodyBytes));
    if (bodyBytes < body.size()) {
        Close();
    }
}

void HttpExchange::ServeRange(std::string_view content, size_t from, size_t to) {
    Send(RangeHead(from, to, content.size()).append(content.substr(from, to - from + 1)));
}

void HttpExchange::Reply(int status, std::string_view body, std::string_view headers) {
    Send(LengthHead(status, body.size(), headers).append(body));
}

void HttpExchange::ReplyChunked(std::string_view body, size_t chunkSize) {
    std::string reply = Head(HttpHelper::kOk, "Transfer-Encoding: chunked\r\n");
    for (size_t at = 0; at < body.size(); at += chunkSize) {
        const std::string_view chunk = body.substr(at, chunkSize);
        reply.append(Format("%zx\r\n", chunk.size())).append(chunk).append("\r\n");
    }
    Send(reply.append("0\r\n\r\n"));
}

void HttpExchange::Send(std::string_view bytes) {
    while (!bytes.empty() && m_socket && !m_stopping) {
        const ssize_t sent = send(m_socket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            bytes.remove_prefix(sent);
        } else if (errno == EAGAIN || errno == EINTR) {
            publiclib::WaitFor(m_socket, POLLOUT, kPollMs);
        } else {
            Close();
        }
    }
}

void HttpExchange::Pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
}

bool HttpExchange::WaitUntil(const std::function<bool()>& condition) const {
    while (!m_stopping) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void HttpExchange::Reset() {
    SetLinger(m_socket, true);
    Close();
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler)
    : m_listener(publiclib::OpenTcpSocket()), m_handler(std::move(handler)) {
    if (!publiclib::Bind(m_listener, {INADDR_LOOPBACK, 0}) || listen(m_listener.Get(), SOMAXCONN) != 0) {
        throw std::system_error(errno, std::generic_category(), "scripted HTTP server");
    }
    m_acceptor = std::thread(&ScriptedHttpServer::Accept, this);
}

ScriptedHttpServer::~ScriptedHttpServer() {
    m_stopping = true;
    m_acceptor.join();
}

void ScriptedHttpServer::SetHandler(Handler handler) {
    const std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::string ScriptedHttpServer::HostAndPort() const {
    return vexp2p::Dns::EndpointToString(Address());
}

std::vector<HttpRequest> ScriptedHttpServer::Requests() const {
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

int ScriptedHttpServer::CountRequests(std::string_view targetPart) const {
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_requests.begin(), m_requests.end(), [&](const HttpRequest& request) {
        return request.target.find(targetPart) != std::string::npos;
    }));
}

void ScriptedHttpServer::Accept() {
    std::vector<std::future<void>> conversations;  // destroying one waits for its thread
    for (int connection = 0; !m_stopping;) {
        std::erase_if(conversations, [](const std::future<void>& conversation) {
            return conversation.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        publiclib::WaitFor(m_listener, POLLIN, kPollMs);
        Descriptor socket = AcceptOne(m_listener);
        if (socket) {
            ++m_open;
            conversations.push_back(
                std::async(std::launch::async, &ScriptedHttpServer::Converse, this, std::move(socket), connection++));
        }
    }
}

void ScriptedHttpServer::Converse(Descriptor socket, int connection) noexcept {
    const int on = 1;
    setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SetLinger(socket, false);  // inherited from the listener

    std::string received;
    while (std::optional<std::string> head = ReadHead(socket, received)) {
        HttpRequest request = ParseRequest(std::move(*head));
        request.connection = connection;

        std::unique_lock lock(m_mutex);
        request.index = static_cast<int>(m_requests.size());
        m_requests.push_back(request);
        const Handler handler = m_handler;
        lock.unlock();

        HttpExchange exchange(std::move(request), socket, m_stopping);
        handler(exchange);
    }
    socket.Close();
    --m_open;
}

std::optional<std::string> ScriptedHttpServer::ReadHead(const Descriptor& socket, std::string& received) const {
    while (socket && !m_stopping) {
        if (const auto found = HttpHelper::GetHttpHeader(received)) {
            std::string head(*found);
            received.erase(0, head.size());
            return head;
        }
        if (publiclib::WaitFor(socket, POLLIN, kPollMs) == 0) {
            continue;
        }
        std::array<char, 4096> buffer;
        const ssize_t count = recv(socket.Get(), buffer.data(), buffer.size(), 0);
        if (count > 0) {
            received.append(buffer.data(), count);
        } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    return std::nullopt;
}

}  // namespace testbed
