// Text helpers that every layer needs. None of them depends on the locale.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#define PUBLICLIB_PRINTF(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))

namespace publiclib {

std::string Format(const char* format, ...) PUBLICLIB_PRINTF(1, 2);
std::string FormatV(const char* format, va_list arguments) PUBLICLIB_PRINTF(1, 0);

// A text from a C caller, for whom null means empty.
inline const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// The decimal number at the start of `text` as atoi reads it (0 when there is none), but saturated instead of
// overflowing.
int ToInt(std::string_view text);
int64_t ToInt64(std::string_view text);

bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0);

// Overwrites the stream keys in a log line with '*', in place: the value of "hlskey=" and the text of an "hk"
// element. Every path to a log goes through here.
void MaskSecrets(char* line);

}  // namespace publiclib
