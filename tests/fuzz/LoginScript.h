// What the fuzzers of the tracker client and the punch client share.
#pragma once

#include <cstdint>
#include <string_view>

#include "Global/GlobalInfo.h"
#include "Reportor/Reportor.h"
#include "Utils/DNS.h"
#include "Utils/Logger.h"
#include "publiclib/Tick.h"
#include "publiclib/TimerThread.h"
#include "tests/fuzz/Wire.h"

namespace fuzz {

// Call once, before any client starts.
inline void CutOffFromTheNetwork() {
    OpenWire();
    // While its HTTP DNS server refuses connections, the resolver does not ask the system.
    static const publiclib::Descriptor refusing = publiclib::OpenTcpSocket();
    if (!publiclib::Bind(refusing, {INADDR_LOOPBACK, 0})) {
        __builtin_trap();
    }
    publiclib::GetInstance<vexp2p::Dns>()->SetHttpDnsServer(publiclib::GetLocalEndpoint(refusing));
    vexp2p::GlobalInfo::NatType = vexp2p::eNatType::Open;  // no NAT test
    vexp2p::Logger::SetLogFunc([](const char*) { return 0; });
}

inline void RunPass(uint64_t afterMs) {
    publiclib::Tick::Advance(afterMs);
    publiclib::GetInstance<publiclib::TimerThread>()->RunOnce();
    while (publiclib::GetInstance<vexp2p::Reportor>()->PopReportItem()) {
    }
}

// An input is a run of steps: a kind byte, a length byte and that many bytes. A step without bytes lets `kind` seconds
// pass; the others go to `deliver`.
template <class Deliver>
void RunScript(const uint8_t* data, size_t size, Deliver deliver) {
    std::string_view script(reinterpret_cast<const char*>(data), size);
    while (script.size() >= 2) {
        const auto kind = static_cast<uint8_t>(script[0]);
        const std::string_view bytes = script.substr(2, static_cast<uint8_t>(script[1]));
        script.remove_prefix(2 + bytes.size());
        if (!bytes.empty()) {
            deliver(kind, bytes);
        }
        RunPass(bytes.empty() ? kind * vexp2p::kTickMs : 0);
    }
}

}  // namespace fuzz
