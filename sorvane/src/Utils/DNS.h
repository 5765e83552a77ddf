#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Utils/FailedNames.h"
#include "Utils/NameCache.h"
#include "publiclib/Mutex.h"
#include "publiclib/Singleton.h"
#include "publiclib/Socket.h"

namespace vexp2p {

// Turns host names into IPv4 addresses (host byte order), through the HTTP DNS service where one is set and else the
// system resolver. A GetInstance singleton. Any thread; resolving blocks the caller, each step for at most its time
// limit, so hold as few locks as you can. The system resolver runs on a thread of its own, which the caller stops
// waiting for at the limit; its late answer serves the next caller. A name that did not resolve is not asked for
// again until kFailurePauseMs have passed. Its own lock is a leaf and guards the caches and the server address.
class Dns {
public:
    static constexpr int kTimeoutMs = 3000;
    // Names come from playlists and redirects, so each cache keeps only this many, the least recently used going first.
    static constexpr size_t kMaxCachedNames = 256;
    // Long enough that a name server which never answers costs one wait in several ticks, short enough that a device
    // which was offline for a moment soon finds its servers again.
    static constexpr int kFailurePauseMs = 10000;
    // System lookups that may run at once, those that their callers gave up on included. Past them a name that needs
    // a new lookup fails at once, so that a dead name server cannot pile threads up.
    static constexpr size_t kMaxSystemLookups = 8;

    struct _IPAddress {
        std::vector<uint32_t> addresses;
        int64_t resolveTime = 0;  // wall-clock seconds
        int ttl = 0;              // seconds
    };

    Dns();

    // The first address of `host`, which may itself be a dotted address; nothing when it does not resolve. While an
    // HTTP DNS server is set and cannot be reached, no name resolves. The HTTP DNS service may take `ms` to connect and
    // `ms` to answer, the system resolver `ms`.
    std::optional<uint32_t> Domain2IP(const std::string& host, bool useHttpDns = true, int ms = kTimeoutMs);

    // Replaces the build's server; an address of 0 means none. Names that failed may be asked for again at once.
    void SetHttpDnsServer(publiclib::Endpoint server);

    // Reads "address;address,ttl", skipping what is no address.
    static _IPAddress ParseDNSResult(std::string_view body);

    static std::string HostIpToString(uint32_t ip);
    static std::string NetworkIpToString(uint32_t ip);
    // "1.2.3.4:80".
    static std::string EndpointToString(publiclib::Endpoint endpoint);
    // Nothing for a text that is no address, and for 255.255.255.255.
    static std::optional<uint32_t> StringIPToUINT(const std::string& text);

private:
    class SystemLookup;

    std::optional<uint32_t> Resolve(const std::string& host, bool useHttpDns, int ms);
    // Nothing when the service cannot be reached; no addresses when it gave none.
    std::optional<std::vector<uint32_t>> HttpDns(const std::string& host, int ms);
    static std::optional<_IPAddress> HttpDomainResolve(publiclib::Endpoint server, const std::string& host, int ms);
    // No addresses when the name has none, or none came within `ms`.
    std::vector<uint32_t> GetHostByName(const std::string& host, int ms);
    // The lookup of `host` under way or finished, a new one, or null when too many run.
    std::shared_ptr<SystemLookup> FindOrStartLookup(const std::string& host) REQUIRES(m_mutex);

    publiclib::LeafMutex m_mutex;
    publiclib::Endpoint m_server GUARDED_BY(m_mutex);
    NameCache<_IPAddress> m_httpDnsCache GUARDED_BY(m_mutex){kMaxCachedNames};
    NameCache<std::vector<uint32_t>> m_systemCache GUARDED_BY(m_mutex){kMaxCachedNames};
    FailedNames m_failedNames GUARDED_BY(m_mutex){kMaxCachedNames, kFailurePauseMs};
    // By name; a lookup stays here until a caller has taken its answer.
    std::map<std::string, std::shared_ptr<SystemLookup>> m_systemLookups GUARDED_BY(m_mutex);
};

}  // namespace vexp2p
