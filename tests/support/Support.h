// What most tests need.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "publiclib/Socket.h"

namespace support {

using namespace std::chrono_literals;

inline constexpr uint32_t kLoopback = 0x7F000001;

// Polls until `condition` holds; false at the limit. The limit only bounds a failing test, so keep it generous.
[[nodiscard]] bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s);

// For tests that do not start the timer thread: runs the posted events on this thread.
void RunEvents();
// The same, again and again, until `condition` holds.
[[nodiscard]] bool RunEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s);
// Moves the clock a second and runs a pass, `count` times.
void RunTicks(int count = 1);

// Bytes that differ by position and by seed.
std::string RandomBytes(size_t size, unsigned seed = 1);

// "1A 10" <-> two bytes.
std::string FromHex(std::string_view hex);
std::string ToHex(std::string_view bytes);

// Empty when the file cannot be read.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);

// A directory that goes, with its contents, at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(std::string_view name) const { return m_path + "/" + std::string(name); }

private:
    std::string m_path;
};

// A log function that keeps every line of the process; give it to Logger::SetLogFunc or VEXP2P_SetLogFunc.
// With DRAVOMIX_TEST_LOG set it prints them too.
int CaptureLog(const char* line);
std::string CapturedLog();  // one line after another, each ended by "\n"
int CountLogLines(std::string_view part);
// Forgets the lines kept so far; done before each case.
void ClearCapturedLog();

// The other end of a UDP conversation, on a loopback port of the system's choosing.
class UdpPeer {
public:
    struct Datagram {
        std::string bytes;
        publiclib::Endpoint from;
    };

    explicit UdpPeer(uint32_t ip = kLoopback);

    publiclib::Endpoint Address() const { return publiclib::GetLocalEndpoint(m_socket); }
    void Send(std::string_view bytes, publiclib::Endpoint to) const;
    std::optional<Datagram> Receive(std::chrono::milliseconds limit = 30s) const;

private:
    publiclib::Descriptor m_socket;
};

// A loopback TCP port that refuses connections for as long as the object lives.
class RefusingPort {
public:
    RefusingPort();
    publiclib::Endpoint Address() const { return publiclib::GetLocalEndpoint(m_socket); }

private:
    publiclib::Descriptor m_socket;
};

}  // namespace support
