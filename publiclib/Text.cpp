/*
 * Formats, parses, compares and masks text by plain byte rules. Both parsers share ToInt64, and
 * the case-blind functions share SameLetter, which folds only A to Z and leaves other bytes as
 * they are. MaskSecrets works inside the caller's buffer and keeps the line's length.
 */
#include "publiclib/Text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "publiclib/Numbers.h"

namespace publiclib {
namespace {

constexpr size_t npos = std::string_view::npos;

char ToLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameLetter(char a, char b) {
    return ToLower(a) == ToLower(b);
}

}  // namespace

std::string Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatV(format, arguments);
    va_end(arguments);
    return text;
}

std::string FormatV(const char* format, va_list arguments) {
    va_list forSizing;
    // Sizing uses up an argument list, so it gets a copy and the original is left for the real
    // formatting.
    va_copy(forSizing, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, forSizing);
    va_end(forSizing);
    std::string text(std::max(size, 0), '\0');
    // The extra byte is the string's own terminator. A failed sizing (-1) gives an empty text.
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    return text;
}

int ToInt(std::string_view text) {
    return Saturate(ToInt64(text));
}

int64_t ToInt64(std::string_view text) {
    text.remove_prefix(std::min(text.find_first_not_of(" \t\n\v\f\r"), text.size()));
    // from_chars takes a minus but no plus. The plus of "+-5" stays, so that the parse fails and
    // the value remains 0.
    if (text.starts_with('+') && !text.starts_with("+-")) {
        text.remove_prefix(1);
    }
    int64_t value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc::result_out_of_range) {
        return text.starts_with('-') ? INT64_MIN : INT64_MAX;
    }
    return value;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameLetter);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

size_t FindNoCase(std::string_view text, std::string_view needle, size_t from) {
    if (from > text.size()) {
        return npos;
    }
    const auto found = std::search(text.begin() + from, text.end(), needle.begin(), needle.end(), SameLetter);
    // An empty needle matches even at the very end, where the result equals text.end() without
    // meaning "not found".
    return found == text.end() && !needle.empty() ? npos : static_cast<size_t>(found - text.begin());
}

void MaskSecrets(char* line) {
    const std::string_view text(line);
    // A line that was cut inside a key has no end mark; the mask then runs to its end.
    const auto mask = [&](size_t begin, size_t end) {
        end = std::min(end, text.size());
        std::fill(line + begin, line + end, '*');
        return end;
    };

    constexpr std::string_view kParameter = "hlskey=";
    for (size_t at = 0; (at = FindNoCase(text, kParameter, at)) != npos;) {
        at += kParameter.size();
        at = mask(at, text.find_first_of("&; \t\r\n\"<", at));
    }

    constexpr std::string_view kElement = "<hk";
    for (size_t at = 0; (at = text.find(kElement, at)) != npos;) {
        at += kElement.size();
        const size_t tagEnd = text.find('>', at);
        // Only a whole tag name counts, so "<hkx>" is passed over, as is a self-closing tag, which
        // has no text. In "<hk>abc</hk>" the mask covers positions 4 to 6.
        if (tagEnd != npos && text.find_first_of("> \t\r\n", at) == at && text[tagEnd - 1] != '/') {
            at = mask(tagEnd + 1, text.find("</hk", tagEnd));
        }
    }
}

}  // namespace publiclib
