#include "localProxy/src/android/AndroidLog.h"

#include <cstdio>

#ifdef __ANDROID__
extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...);
#endif

namespace duzi {
namespace {

constexpr size_t kMaxLineLength = 4095;

void Write([[maybe_unused]] Priority priority, const char* tag, const char* line) {
#ifdef __ANDROID__
    __android_log_print(static_cast<int>(priority), tag, "%s", line);
#else
    std::fprintf(stderr, "%s: %s%s", tag, line, std::string_view(line).ends_with('\n') ? "" : "\n");
#endif
}

}  // namespace

void AndroidLog(Priority priority, const char* tag, const char* format, ...) {
    char line[kMaxLineLength + 1];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length >= 0) {
        Write(priority, tag, line);
    }
}

void LogFailedAssertion(const char* expression, const char* file, int line) {
    AndroidLog(Priority::Warn, "piAssert", "piAssert failed:%s, %s(%d)\n", expression, file, line);
}

}  // namespace duzi
