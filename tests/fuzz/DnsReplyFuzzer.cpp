// The body of an HTTP DNS reply.
#include <cstdlib>

#include "Utils/DNS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vexp2p::Dns;
    for (const uint32_t ip : Dns::ParseDNSResult({reinterpret_cast<const char*>(data), size}).addresses) {
        // An address written as text and read back must give the same number, so the two
        // conversions have to agree on byte order.
        if (Dns::StringIPToUINT(Dns::HostIpToString(ip)) != ip) {
            std::abort();
        }
    }
    return 0;
}
