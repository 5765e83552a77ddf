// The log of the local server and the download manager. Any thread; no lock is held while a line is delivered.
#pragma once

#include "publiclib/Text.h"

namespace localproxy {

enum class LogLevel { Error = 10, Info = 40 };

inline constexpr char kLogTag[] = "TREVALIS";

// The texts are valid while the sink runs.
struct LogLine {
    const char* file;
    int line;
    LogLevel level;
    const char* tag;
    const char* format;
    const char* message;  // any bytes: it may quote a server, or be cut inside a character
};

using LogSink = void (*)(const LogLine& line);

// Lines are dropped while there is no sink. So is a line that the sink itself causes.
void SetLogSink(LogSink sink);

// Cuts the message at 2047 bytes and masks the stream keys in it.
void LogHelper_HttpProxy_Log(const char* file, int line, LogLevel level, const char* tag, const char* format, ...)
    PUBLICLIB_PRINTF(5, 6);

// What follows the last '/'; empty when there is none.
const char* LogHelper_GetBaseFileName(const char* path);

}  // namespace localproxy

#define PROXY_LOG(level, ...) \
    ::localproxy::LogHelper_HttpProxy_Log(__FILE__, __LINE__, level, ::localproxy::kLogTag, __VA_ARGS__)
#define PROXY_LOG_INFO(...) PROXY_LOG(::localproxy::LogLevel::Info, __VA_ARGS__)
#define PROXY_LOG_ERROR(...) PROXY_LOG(::localproxy::LogLevel::Error, __VA_ARGS__)
