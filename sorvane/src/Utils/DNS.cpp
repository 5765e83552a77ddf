#include "Utils/DNS.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <array>
#include <cstring>
#include <memory>

#include "BuildSettings.h"
#include "Utils/HttpHelper.h"
#include "Utils/Logger.h"
#include "Utils/Utils.h"
#include "publiclib/SimpleSocket.h"
#include "publiclib/Tick.h"

namespace vexp2p {
namespace {

using publiclib::SimpleSocket;
using publiclib::Tick;

constexpr size_t kMaxReplyBytes = 4096;
constexpr size_t kMaxSystemAddresses = 16;

// The share of its TTL for which an answer is used.
constexpr double kFreshShare = 0.75;

// The body of a whole reply with status 200; empty for anything else. One time limit covers all reads, so that a server
// which drips bytes cannot hold the calling thread, which may be the timer's.
std::string ReceiveReply(SimpleSocket& socket, int ms, uint64_t start) {
    std::array<char, kMaxReplyBytes> buffer{};
    size_t held = 0;
    const uint64_t sentTime = Tick::GetUpTimeMS();
    for (int left = ms; left >= 0 && socket.IsReadable(left); left = ms - Tick::ElapsedMS(sentTime)) {
        if (held == buffer.size()) {
            LOG_ERROR("not enough buffer !!!");
            return {};
        }
        const int count = socket.Recv(std::span(buffer).subspan(held));
        if (count < 1) {
            LOG_ERROR("socket is closed !!!");
            return {};
        }
        held += count;

        const std::string_view reply(buffer.data(), held);
        const auto head = HttpHelper::GetHttpHeader(reply);
        if (!head) {
            continue;
        }
        if (HttpHelper::GetHttpReturnCode(*head) != HttpHelper::kOk) {
            return {};
        }
        const int64_t length = HttpHelper::GetContentLength(*head).value_or(0);
        if (static_cast<int64_t>(held - head->size()) >= length) {
            LOG_INFO("recv complete, elapse %d ms", Tick::ElapsedMS(start));
            return std::string(reply.substr(head->size(), static_cast<size_t>(length)));
        }
    }
    LOG_ERROR("recv timeout !!!");
    return {};
}

}  // namespace

Dns::Dns() : m_server{StringIPToUINT(build::kHttpDnsAddress).value_or(0), build::kHttpDnsPort} {}

std::optional<uint32_t> Dns::Domain2IP(const std::string& host, bool useHttpDns, int ms) {
    if (host.empty() || HttpHelper::HasLineBreak(host)) {
        return std::nullopt;
    }
    if (const auto ip = StringIPToUINT(host)) {
        return ip;
    }

    uint64_t start = Tick::GetUpTimeMS();
    LOG_INFO("use httpDns to resolve %s", host.c_str());
    const auto answer = useHttpDns ? HttpDns(host, ms) : std::vector<uint32_t>();
    if (answer && !answer->empty()) {
        LOG_INFO("httpDns done, elapse %d ms", Tick::ElapsedMS(start));
        return answer->front();
    }
    LOG_INFO("httpDns failed, elapse %d ms, rc = %d, use getaddrinfo to dns %s", Tick::ElapsedMS(start),
             answer ? 0 : -1, host.c_str());

    start = Tick::GetUpTimeMS();
    if (answer) {
        if (const auto addresses = GetHostByName(host); !addresses.empty()) {
            LOG_INFO("getaddrinfo done, elapse %d ms", Tick::ElapsedMS(start));
            return addresses.front();
        }
    }
    LOG_ERROR("getaddrinfo failed !!! elapse %d ms", Tick::ElapsedMS(start));
    return std::nullopt;
}

void Dns::SetHttpDnsServer(publiclib::Endpoint server) {
    const publiclib::LeafLocker lock(m_mutex);
    m_server = server;
}

std::optional<std::vector<uint32_t>> Dns::HttpDns(const std::string& host, int ms) {
    publiclib::LeafLocker lock(m_mutex);
    if (const _IPAddress* const cached = m_httpDnsCache.Find(host)) {
        if (static_cast<double>(Tick::GetWallTime() - cached->resolveTime) <= cached->ttl * kFreshShare) {
            return cached->addresses;
        }
    }
    const publiclib::Endpoint server = m_server;
    lock.unlock();

    const auto entry = server.ip != 0 ? HttpDomainResolve(server, host, ms) : _IPAddress();
    if (!entry) {
        return std::nullopt;
    }
    if (!entry->addresses.empty()) {
        lock.lock();
        m_httpDnsCache.Store(host, *entry);
    }
    return entry->addresses;
}

std::optional<Dns::_IPAddress> Dns::HttpDomainResolve(publiclib::Endpoint server, const std::string& host, int ms) {
    const uint64_t start = Tick::GetUpTimeMS();
    SimpleSocket socket;
    if (!socket.Create(SimpleSocket::Type::Stream)) {
        LOG_ERROR("create tcp link failed !!!");
        return std::nullopt;
    }
    if (!socket.Connect(server, ms)) {
        LOG_ERROR("connect failed !!!");
        return std::nullopt;
    }
    LOG_INFO("connect dns server ok, elapse %d ms", Tick::ElapsedMS(start));

    std::string request = publiclib::Format("GET /d?dn=%s&ttl=1 HTTP/1.1\r\n", host.c_str());
    request.append(HttpHelper::kServiceHeaderLines).append("\r\n");
    if (socket.Send(request) < 1) {
        LOG_ERROR("send request failed !!!");
        return _IPAddress();
    }
    LOG_INFO("send http request ok");
    return ParseDNSResult(ReceiveReply(socket, ms, start));
}

Dns::_IPAddress Dns::ParseDNSResult(std::string_view body) {
    _IPAddress entry;
    const size_t comma = body.find(',');
    if (comma != std::string_view::npos) {
        entry.ttl = publiclib::ToInt(body.substr(comma + 1));
    }
    for (const std::string& piece : Utils::SpliteString(body.substr(0, comma), ";")) {
        if (const auto ip = StringIPToUINT(piece)) {
            entry.addresses.push_back(*ip);
        }
    }
    entry.resolveTime = Tick::GetWallTime();
    return entry;
}

std::vector<uint32_t> Dns::GetHostByName(const std::string& host) {
    publiclib::LeafLocker lock(m_mutex);
    if (const std::vector<uint32_t>* const cached = m_systemCache.Find(host)) {
        return *cached;
    }
    lock.unlock();

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0) {
        return {};  // not remembered: the device may only be offline
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(results, freeaddrinfo);

    std::vector<uint32_t> addresses;
    for (const addrinfo* one = results; one != nullptr && addresses.size() < kMaxSystemAddresses; one = one->ai_next) {
        if (one->ai_family == AF_INET) {
            sockaddr_in address{};
            std::memcpy(&address, one->ai_addr, sizeof address);
            addresses.push_back(publiclib::FromSockaddr(address).ip);
        }
    }
    lock.lock();
    m_systemCache.Store(host, addresses);
    return addresses;
}

std::string Dns::HostIpToString(uint32_t ip) {
    return publiclib::Format("%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

std::string Dns::NetworkIpToString(uint32_t ip) {
    return HostIpToString(ntohl(ip));
}

std::string Dns::EndpointToString(publiclib::Endpoint endpoint) {
    return HostIpToString(endpoint.ip) + ':' + std::to_string(endpoint.port);
}

std::optional<uint32_t> Dns::StringIPToUINT(const std::string& text) {
    const in_addr_t address = inet_addr(text.c_str());
    return address != INADDR_NONE ? std::optional(ntohl(address)) : std::nullopt;
}

}  // namespace vexp2p
