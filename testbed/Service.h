// What the stand-ins for the outside services share. Each binds its sockets in its constructor, on the calling thread
// (and so in that thread's network namespace), and throws std::runtime_error when it cannot.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "publiclib/Socket.h"

namespace testbed {

inline constexpr uint32_t kLoopback = 0x7F000001;

// A stand-in's Settings() is the JSON members, without braces, that point an engine at it. These make such members,
// and the object that VEXP2P_Init takes: SettingsJson({tracker.Settings(), Setting("MaxPeerPoolNum", 10)}).
std::string Setting(std::string_view name, int value);
std::string HostSetting(std::string_view name, uint32_t ip);
std::string JoinSettings(std::initializer_list<std::string> members);
std::string SettingsJson(std::initializer_list<std::string> members);

// Throws unless `socket` is open and could be bound. A port of 0 is the system's choice.
void BindOrThrow(const publiclib::Descriptor& socket, publiclib::Endpoint local);

// A listening, non-blocking TCP socket; throws when there can be none.
publiclib::Descriptor Listen(publiclib::Endpoint local);
// The next connection, non-blocking; empty when none is waiting.
publiclib::Descriptor AcceptOne(const publiclib::Descriptor& listener);

// A thread that runs `step` again and again until it is destroyed. Declare it after everything that `step` uses.
class ServiceThread {
public:
    explicit ServiceThread(std::function<void(const ServiceThread&)> step);
    ~ServiceThread();

    // For `step`: waits until one of `sockets` is ready, or the thread is to end. -1 ms is no limit.
    void Poll(std::vector<pollfd> sockets, int ms = -1) const;

private:
    publiclib::PollWaker m_waker;
    std::atomic<bool> m_stopping = false;
    std::thread m_thread;
};

}  // namespace testbed
