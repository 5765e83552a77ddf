#include "localProxy/src/log/LogHelper.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "publiclib/Thread.h"

namespace localproxy {
namespace {

constexpr size_t kMaxMessageLength = 2047;

constinit std::atomic<LogSink> g_sink = nullptr;
constinit thread_local bool t_inSink = false;

}  // namespace

void SetLogSink(LogSink sink) {
    g_sink = sink;
}

void LogHelper_HttpProxy_Log(const char* file, int line, LogLevel level, const char* tag, const char* format, ...) {
    const LogSink sink = g_sink;
    if (sink == nullptr || t_inSink || file == nullptr || tag == nullptr || format == nullptr) {
        return;
    }

    char message[kMaxMessageLength + 1];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    if (length < 0) {
        return;
    }
    publiclib::MaskSecrets(message);

    t_inSink = true;
    publiclib::RunGuarded("log sink", [&] { sink({file, line, level, tag, format, message}); });
    t_inSink = false;
}

const char* LogHelper_GetBaseFileName(const char* path) {
    const char* slash = std::strrchr(publiclib::OrEmpty(path), '/');
    return slash != nullptr ? slash + 1 : "";
}

}  // namespace localproxy
