#pragma once

#include <atomic>

#include "publiclib/Text.h"

namespace vexp2p {

enum class LogLevel { Info = 20, Warn = 30, Error = 40 };

// Formats engine log lines and hands them to the application's function, on the logging thread and without a lock of
// its own. Stream keys are masked. Any thread.
class Logger {
public:
    using LogFunc = int (*)(const char* line);

    static constexpr size_t kMaxLineLength = 1499;

    // Null is ignored.
    static void SetLogFunc(LogFunc func);
    static bool HasLogFunc() { return m_pfnLogFunc != nullptr; }

    static void Log(LogLevel level, const char* function, const char* format, ...) PUBLICLIB_PRINTF(3, 4);

private:
    static inline std::atomic<LogFunc> m_pfnLogFunc = nullptr;
};

}  // namespace vexp2p

// The arguments are not evaluated while nobody listens.
#define VEXP2P_LOG(level, ...) \
    (::vexp2p::Logger::HasLogFunc() ? ::vexp2p::Logger::Log(level, __func__, __VA_ARGS__) : static_cast<void>(0))
#define LOG_INFO(...) VEXP2P_LOG(::vexp2p::LogLevel::Info, __VA_ARGS__)
#define LOG_WARN(...) VEXP2P_LOG(::vexp2p::LogLevel::Warn, __VA_ARGS__)
#define LOG_ERROR(...) VEXP2P_LOG(::vexp2p::LogLevel::Error, __VA_ARGS__)
