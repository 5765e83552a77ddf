/*
 * Helps tests to wait, to run timer events by hand, to make and show bytes, to keep files and
 * logs, and to talk over sockets. RunEventsUntil puts a pass of events into WaitUntil's polling,
 * on the calling thread. The log functions share one LogStore and hold its mutex while they use
 * the lines, so lines may come from several threads.
 */
#include "tests/support/Support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "publiclib/Text.h"
#include "publiclib/Tick.h"
#include "publiclib/TimerThread.h"

namespace support {
namespace {

using publiclib::GetInstance;

struct LogStore {
    std::mutex mutex;
    std::vector<std::string> lines;
    const bool print = std::getenv("DRAVOMIX_TEST_LOG") != nullptr;
};

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition comes before the deadline, so it is asked at least once, and once more after
    // the final sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void RunEvents() {
    GetInstance<publiclib::TimerThread>()->RunOnce();
}

bool RunEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return WaitUntil(
        [&] {
            RunEvents();
            return condition();
        },
        limit);
}

void RunTicks(int count) {
    for (int i = 0; i < count; ++i) {
        // One second at a time, so that what one pass schedules can fall due in the next.
        publiclib::Tick::Advance(1000);
        RunEvents();
    }
}

std::string RandomBytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    uint64_t state = seed;
    for (char& byte : bytes) {
        // The product wraps at 64 bits, which unsigned arithmetic allows. The top byte is taken
        // because the low bits of such a generator repeat after short periods.
        state = state * 6364136223846793005U + 1442695040888963407U;
        byte = static_cast<char>(state >> 56);
    }
    return bytes;
}

std::string FromHex(std::string_view hex) {
    std::string digits(hex);
    std::erase(digits, ' ');
    std::string bytes;
    // "1A 10" has become 1A10 by now and is read at 0 and 2; a single digit left at the end is
    // dropped.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

std::string ToHex(std::string_view bytes) {
    std::string hex;
    for (const char byte : bytes) {
        // Without the cast a negative char would be widened with its sign, and 9F would print as
        // FFFFFF9F.
        hex += publiclib::Format(hex.empty() ? "%02X" : " %02X", static_cast<unsigned char>(byte));
    }
    return hex;
}

std::string ReadFile(const std::string& path) {
    std::ostringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, std::string_view bytes) {
    // The flush is part of the check: a full disk may show only when the buffer is written out,
    // and the stream's destructor would not tell.
    if (!(std::ofstream(path, std::ios::binary) << bytes << std::flush)) {
        throw std::runtime_error("cannot write " + path);
    }
}

TempDir::TempDir() : m_path(std::filesystem::temp_directory_path() / "dravomix-XXXXXX") {
    // mkdtemp writes the name it chose over the six X in place.
    if (mkdtemp(m_path.data()) == nullptr) {
        throw std::runtime_error("cannot make " + m_path);
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

int CaptureLog(const char* line) {
    auto* store = GetInstance<LogStore>();
    const std::lock_guard lock(store->mutex);
    store->lines.emplace_back(line);
    if (store->print) {
        std::fprintf(stderr, "%s\n", line);
    }
    return 0;
}

std::string CapturedLog() {
    auto* store = GetInstance<LogStore>();
    const std::lock_guard lock(store->mutex);
    std::string all;
    for (const std::string& line : store->lines) {
        all.append(line).append("\n");
    }
    return all;
}

int CountLogLines(std::string_view part) {
    auto* store = GetInstance<LogStore>();
    const std::lock_guard lock(store->mutex);
    int count = 0;
    for (const std::string& line : store->lines) {
        count += line.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

void ClearCapturedLog() {
    auto* store = GetInstance<LogStore>();
    const std::lock_guard lock(store->mutex);
    store->lines.clear();
}

UdpPeer::UdpPeer(uint32_t ip) : m_socket(publiclib::OpenUdpSocket()) {
    if (!publiclib::Bind(m_socket, {ip, 0})) {
        throw std::runtime_error("cannot bind a UDP socket");
    }
}

void UdpPeer::Send(std::string_view bytes, publiclib::Endpoint to) const {
    publiclib::SendDatagram(m_socket, bytes, to);
}

std::optional<UdpPeer::Datagram> UdpPeer::Receive(std::chrono::milliseconds limit) const {
    std::array<char, 65536> buffer;
    publiclib::Endpoint from;
    publiclib::WaitFor(m_socket, POLLIN, static_cast<int>(limit.count()));
    const int size = publiclib::ReceiveDatagram(m_socket, buffer, from);
    // An empty datagram has size 0 and still counts; only a negative size gives an empty answer.
    if (size < 0) {
        return std::nullopt;
    }
    return Datagram{std::string(buffer.data(), size), from};
}

// Bound but never listening: the kernel refuses connections to the port, and the binding keeps it
// from being handed to another socket.
RefusingPort::RefusingPort() : m_socket(publiclib::OpenTcpSocket()) {
    if (!publiclib::Bind(m_socket, {kLoopback, 0})) {
        throw std::runtime_error("cannot bind a TCP socket");
    }
}

}  // namespace support
