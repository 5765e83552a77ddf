#include "Utils/DNS.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "BuildSettings.h"
#include "Utils/HttpHelper.h"
#include "Utils/Logger.h"
#include "Utils/Utils.h"
#include "publiclib/Event.h"
#include "publiclib/SimpleSocket.h"
#include "publiclib/Thread.h"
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

// The system resolver's answer: nothing when getaddrinfo failed, else its IPv4 addresses (possibly none). Blocks for as
// long as the system resolver takes.
std::optional<std::vector<uint32_t>> QuerySystem(const std::string& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0) {
        return std::nullopt;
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
    return addresses;
}

// Uniquely the key of one form of lookup.
std::string FailureKey(const std::string& host, bool useHttpDns) {
    return (useHttpDns ? "http " : "system ") + host;
}

}  // namespace

// One getaddrinfo on a detached thread of its own, so that its caller can stop waiting at its limit. The thread holds
// a share of this and nothing else, so it may outlive the resolver. Its lock is a leaf, taken alone, and guards the
// answer; the flag is read without it.
class Dns::SystemLookup {
public:
    enum class State { Waiting, Failed, Found };

    // Null when no thread could be started.
    static std::shared_ptr<SystemLookup> Start(const std::string& host) {
        auto lookup = std::make_shared<SystemLookup>();
        try {
            std::thread([lookup, host] { lookup->Run(host); }).detach();
        } catch (const std::system_error&) {
            return nullptr;
        }
        return lookup;
    }

    // Waits up to `ms` for the answer; `addresses` gets it once it is Found.
    State Wait(int ms, std::vector<uint32_t>& addresses) {
        publiclib::LeafLocker lock(m_mutex);
        if (!publiclib::WaitFor(m_changed, lock, static_cast<uint32_t>(std::max(ms, 0)), [this] { return IsDone(); })) {
            return State::Waiting;
        }
        if (!m_addresses) {
            return State::Failed;
        }
        addresses = *m_addresses;
        return State::Found;
    }

    bool IsDone() const { return m_isDone; }

private:
    void Run(const std::string& host) {
        pthread_setname_np(pthread_self(), "dvx-dns");
        std::optional<std::vector<uint32_t>> addresses;
        publiclib::RunGuarded("the system resolver", [&] { addresses = QuerySystem(host); });
        const publiclib::LeafLocker lock(m_mutex);
        m_addresses = std::move(addresses);
        m_isDone = true;
        m_changed.notify_all();
    }

    publiclib::LeafMutex m_mutex;
    std::condition_variable_any m_changed;
    std::optional<std::vector<uint32_t>> m_addresses GUARDED_BY(m_mutex);
    std::atomic<bool> m_isDone = false;  // set once, with the lock held, after m_addresses
};

Dns::Dns() : m_server{StringIPToUINT(build::kHttpDnsAddress).value_or(0), build::kHttpDnsPort} {}

std::optional<uint32_t> Dns::Domain2IP(const std::string& host, bool useHttpDns, int ms) {
    if (host.empty() || HttpHelper::HasLineBreak(host)) {
        return std::nullopt;
    }
    if (const auto ip = StringIPToUINT(host)) {
        return ip;
    }

    const std::string key = FailureKey(host, useHttpDns);
    publiclib::LeafLocker lock(m_mutex);
    if (m_failedNames.IsPaused(key, Tick::GetUpTimeMS())) {
        LOG_INFO("dns of %s failed a moment ago, not asked again yet", host.c_str());
        return std::nullopt;
    }
    lock.unlock();

    const std::optional<uint32_t> ip = Resolve(host, useHttpDns, ms);
    if (!ip) {
        lock.lock();
        m_failedNames.Remember(key, Tick::GetUpTimeMS());
    }
    return ip;
}

std::optional<uint32_t> Dns::Resolve(const std::string& host, bool useHttpDns, int ms) {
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
        if (const auto addresses = GetHostByName(host, ms); !addresses.empty()) {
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
    m_failedNames.Clear();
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

std::vector<uint32_t> Dns::GetHostByName(const std::string& host, int ms) {
    publiclib::LeafLocker lock(m_mutex);
    if (const std::vector<uint32_t>* const cached = m_systemCache.Find(host)) {
        return *cached;
    }
    const std::shared_ptr<SystemLookup> lookup = FindOrStartLookup(host);
    lock.unlock();
    if (!lookup) {
        LOG_ERROR("getaddrinfo of %s not started: %zu lookups under way", host.c_str(), kMaxSystemLookups);
        return {};
    }

    std::vector<uint32_t> addresses;
    const SystemLookup::State state = lookup->Wait(ms, addresses);
    if (state == SystemLookup::State::Waiting) {
        LOG_ERROR("getaddrinfo of %s gave no answer within %d ms", host.c_str(), ms);
        return {};
    }
    lock.lock();
    if (const auto ours = m_systemLookups.find(host); ours != m_systemLookups.end() && ours->second == lookup) {
        m_systemLookups.erase(ours);
    }
    if (state == SystemLookup::State::Found) {
        m_systemCache.Store(host, addresses);  // a failure is not: the device may only be offline
    }
    return addresses;
}

std::shared_ptr<Dns::SystemLookup> Dns::FindOrStartLookup(const std::string& host) {
    if (const auto found = m_systemLookups.find(host); found != m_systemLookups.end()) {
        return found->second;
    }
    if (m_systemLookups.size() >= kMaxSystemLookups) {
        // Answers that nobody came back for make room first.
        std::erase_if(m_systemLookups, [](const auto& one) { return one.second->IsDone(); });
    }
    if (m_systemLookups.size() >= kMaxSystemLookups) {
        return nullptr;
    }
    std::shared_ptr<SystemLookup> lookup = SystemLookup::Start(host);
    if (lookup) {
        m_systemLookups.emplace(host, lookup);
    }
    return lookup;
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
