/*
 * Builds each line in a fixed buffer on the stack, cutting off what does not fit, and masks it
 * only once the arguments are in place.
 */
#include "Utils/Logger.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vexp2p {
namespace {

const char* GetTag(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "[INFO]";
        case LogLevel::Warn:
            return "[WARN]";
        case LogLevel::Error:
            return "[ERROR]";
    }
    return "[Unknown]";
}

}  // namespace

void Logger::SetLogFunc(LogFunc func) {
    if (func != nullptr) {
        m_pfnLogFunc = func;
    }
}

void Logger::Log(LogLevel level, const char* function, const char* format, ...) {
    // Read once, so that the check and the call use the same pointer even when SetLogFunc runs
    // meanwhile.
    const LogFunc logFunc = m_pfnLogFunc;
    if (logFunc == nullptr) {
        return;
    }
    std::array<char, kMaxLineLength + 1> line;
    const int prefix = std::snprintf(line.data(), line.size(), "%s[%s]", GetTag(level), function);
    // snprintf returns the untruncated length, or a negative value on failure; the clamp keeps the
    // message's start inside the buffer.
    const size_t used = std::min<size_t>(std::max(prefix, 0), kMaxLineLength);

    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line.data() + used, line.size() - used, format, arguments);
    va_end(arguments);

    publiclib::MaskSecrets(line.data());
    logFunc(line.data());
}

}  // namespace vexp2p
