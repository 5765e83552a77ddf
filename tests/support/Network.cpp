/*
 * Builds a small IPv4 internet out of network namespaces. The services' namespace holds a bridge,
 * and a veth pair joins it to each device or to the device's own router, whose nftables rules play
 * the asked kind of NAT. Setup goes through Shell, which moves the calling thread into a namespace
 * with a Scope and starts sh there, since a child process inherits its thread's namespace. A
 * device's number ties together its bridge port, public address and LAN.
 */
#include "tests/support/Network.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "publiclib/Text.h"

namespace support {
namespace {

using publiclib::Descriptor;
using publiclib::Format;

constexpr uint32_t kPublicNetwork = 0xC6120000;   // 198.18.0.0
constexpr uint32_t kPrivateNetwork = 0xC0A80000;  // 192.168.0.0
constexpr int kFirstDeviceNumber = 10;

// A network namespace belongs to a thread, so thread-self is asked: /proc/self would answer for
// the main thread. The open descriptor keeps the namespace alive without any process in it.
Descriptor OpenCurrentNamespace() {
    return Descriptor(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
}

// unshare moves the thread that calls it, so a short-lived thread does it and the caller stays
// where it is. Empty when the kernel refuses.
Descriptor CreateNamespace() {
    Descriptor created;
    std::thread([&] {
        if (unshare(CLONE_NEWNET) == 0) {
            created = OpenCurrentNamespace();
        }
    }).join();
    return created;
}

// The router drops what nobody asked for before connection tracking sees it as a flow. Otherwise a peer's early hello
// would take the port that the punch needs.
std::string RouterRules(Internet::Nat nat, int number) {
    const std::string forwardEverything =
        nat == Internet::Nat::FullCone ? Format("iifname wan meta l4proto udp dnat to 192.168.%d.2;", number) : "";
    // A packet from outside that belongs to no flow and is not redirected stays addressed to the
    // router and meets the input drop; a reply is translated back and forwarded past it. Plain
    // masquerade keeps the source port where it can, so one local socket shows different peers the
    // same public port; random picks a port for each flow.
    return Format(R"(nft '
        table ip router {
            chain input { type filter hook input priority 0; iifname wan drop; }
            chain inward { type nat hook prerouting priority -100; %s }
            chain outward { type nat hook postrouting priority 100; oifname wan masquerade %s; }
        }')",
                  forwardEverything.c_str(), nat == Internet::Nat::Symmetric ? "random" : "");
}

}  // namespace

bool Namespace::IsAvailable() {
    return static_cast<bool>(CreateNamespace());
}

Namespace::Namespace() : m_handle(CreateNamespace()) {
    if (!m_handle) {
        throw std::runtime_error("cannot make a network namespace");
    }
    Shell("ip link set lo up");
}

// m_home is opened before the move, as the way back. setns acts on the calling thread alone, so a
// Scope must end on the thread that made it.
Namespace::Scope::Scope(const Namespace& target) : m_home(OpenCurrentNamespace()) {
    if (setns(target.m_handle.Get(), CLONE_NEWNET) != 0) {
        throw std::runtime_error("cannot enter a network namespace");
    }
}

Namespace::Scope::~Scope() {
    setns(m_home.Get(), CLONE_NEWNET);
}

void Namespace::Shell(const std::string& script) const {
    const Scope inside(*this);
    Run({"sh", "-ec", "PATH=$PATH:/usr/sbin; " + script});
}

std::string Namespace::Path() const {
    // The process number and not /proc/self, which the ip command would resolve to itself.
    return Format("/proc/%d/fd/%d", getpid(), m_handle.Get());
}

Internet::Internet() {
    // The hardware address is fixed because a bridge otherwise takes the lowest one among its
    // ports, which could change as devices join.
    m_services.Shell(R"(
        ip link add internet address 02:00:00:00:00:01 type bridge
        ip address add 198.18.0.1/24 dev internet
        ip address add 198.18.0.2/24 dev internet
        ip link set internet up)");
}

const Internet::Device& Internet::AddDevice(Nat nat) {
    const int number = kFirstDeviceNumber + static_cast<int>(m_devices.size());
    // In a deque the references handed out earlier stay valid as devices are added.
    Device& device = m_devices.emplace_back();
    device.publicIp = kPublicNetwork + number;
    device.localIp = nat == Nat::None ? device.publicIp : kPrivateNetwork + (number << 8) + 2;

    const Namespace& edge = nat == Nat::None ? device.host : m_routers.emplace_back();
    const char* outer = nat == Nat::None ? "wlan0" : "wan";
    m_services.Shell(Format("ip link add port%d up master internet type veth peer name %s netns %s", number, outer,
                            edge.Path().c_str()));
    edge.Shell(Format("ip address add 198.18.0.%d/24 broadcast + dev %s; ip link set %s up", number, outer, outer));
    if (nat != Nat::None) {
        edge.Shell(Format(R"(
            ip link add lan up type veth peer name wlan0 netns %s
            ip address add 192.168.%d.1/24 dev lan
            echo 1 > /proc/sys/net/ipv4/ip_forward
            %s)",
                          device.host.Path().c_str(), number, RouterRules(nat, number).c_str()));
        device.host.Shell(Format(R"(
            ip address add 192.168.%d.2/24 broadcast + dev wlan0
            ip link set wlan0 up
            ip route add default via 192.168.%d.1)",
                                 number, number));
    }
    // The kernel brings a bridge port into service in its own time, up to a second later.
    m_services.Shell(Format("until bridge link show dev port%d | grep -q forwarding; do sleep 0.02; done", number));
    return device;
}

void Internet::StartStunServer() {
    const Namespace::Scope inside(m_services);
    m_stunServer.emplace(Command{"turnserver",
                                 "-n",
                                 "--stun-only",
                                 "--no-cli",
                                 "--no-tls",
                                 "--no-dtls",
                                 "--no-tcp",
                                 "-L",
                                 "198.18.0.1",
                                 "-L",
                                 "198.18.0.2",
                                 "-p",
                                 "8000",
                                 "--alt-listening-port",
                                 "8001",
                                 "--relay-threads",
                                 "1",
                                 "--log-file",
                                 "stdout",
                                 "--pidfile",
                                 m_stunFiles / "pid",
                                 "--db",
                                 m_stunFiles / "db"});
    // Polled while the Scope above still lives, so ss lists the sockets of the services'
    // namespace.
    const auto isListening = [] {
        const std::string sockets = Run({"ss", "-uln"});
        const auto wanted = {".1:8000", ".1:8001", ".2:8000", ".2:8001"};
        return std::all_of(wanted.begin(), wanted.end(),
                           [&](const char* address) { return sockets.find(address) != std::string::npos; });
    };
    if (!WaitUntil(isListening)) {
        throw std::runtime_error("turnserver does not listen: " + m_stunServer->Output());
    }
}

}  // namespace support
