// Hosts and NAT routers made of network namespaces. They have no names and no way out: they, and all their traffic,
// end with the test's process.
#pragma once

#include <cstdlib>
#include <deque>
#include <string>

#include "tests/support/Process.h"

// Begins a test that needs namespaces. Without the right to make them it skips, except in CI, where it fails.
#define REQUIRE_NAMESPACES()                                                                   \
    if (!support::Namespace::IsAvailable()) {                                                  \
        ASSERT_EQ(std::getenv("CI"), nullptr) << "CI must be able to make network namespaces"; \
        GTEST_SKIP() << "needs the right to make network namespaces (root)";                   \
    }

namespace support {

class Namespace {
public:
    static bool IsAvailable();

    // With only its loopback interface, which is up.
    Namespace();

    // While a Scope lives, the sockets, threads and processes that this thread creates belong to the namespace.
    class Scope {
    public:
        explicit Scope(const Namespace& target);
        ~Scope();

    private:
        const publiclib::Descriptor m_home;
    };

    // Runs shell commands inside; throws when one fails.
    void Shell(const std::string& script) const;

    // What `ip ... netns` takes to name it.
    std::string Path() const;

private:
    publiclib::Descriptor m_handle;
};

// A private internet, 198.18.0.0/24, with the services at two addresses and any number of devices. Each device has
// one interface, wlan0.
class Internet {
public:
    enum class Nat { None, FullCone, PortRestricted, Symmetric };

    struct Device {
        Namespace host;
        uint32_t localIp = 0;
        uint32_t publicIp = 0;
    };

    static constexpr uint32_t kServiceIp = 0xC6120001;        // 198.18.0.1
    static constexpr uint32_t kSecondServiceIp = 0xC6120002;  // for the STUN server

    Internet();

    // Where the services run.
    const Namespace& Services() const { return m_services; }

    // A device of its own public address, directly or behind a router of its own.
    const Device& AddDevice(Nat nat);

    // Starts coturn as a classic STUN server on kServiceIp and the engine's default port, and waits until it listens.
    void StartStunServer();

private:
    Namespace m_services;
    std::deque<Namespace> m_routers;
    std::deque<Device> m_devices;
    TempDir m_stunFiles;
    std::optional<Process> m_stunServer;
};

}  // namespace support
