/*
 * Finds the parts of URLs and response heads by searching the text itself, without building a
 * table of headers. GetHttpHeader cuts the head out of the received bytes, and the getters then
 * work on it. Those for single headers go through GetHeaderValue, which finds the right line, and
 * GetHttpPropertyValue, which cuts and trims the value.
 */
#include "Utils/HttpHelper.h"

#include "Utils/Utils.h"
#include "publiclib/Text.h"

namespace vexp2p::HttpHelper {
namespace {

using publiclib::EqualsNoCase;
using publiclib::FindNoCase;

constexpr size_t npos = std::string_view::npos;
constexpr std::string_view kLineEnd = "\r\n";

std::string Trimmed(std::string_view text) {
    std::string trimmed(text);
    Utils::TrimString(trimmed);
    return trimmed;
}

}  // namespace

bool HasLineBreak(std::string_view text) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the NUL in the searched set; as a plain C string the literal would end
    // before it.
    return text.find_first_of("\r\n\0"sv) != npos;
}

std::optional<Url> ParseUrl(std::string_view url) {
    constexpr std::string_view kScheme = "http://";
    const size_t slash = url.find('/', kScheme.size());
    if (!publiclib::StartsWithNoCase(url, kScheme) || slash == npos || HasLineBreak(url)) {
        return std::nullopt;
    }
    const std::string_view authority = url.substr(kScheme.size(), slash - kScheme.size());
    const size_t colon = authority.find(':');
    const int port = colon != npos ? publiclib::ToInt(authority.substr(colon + 1)) : kDefaultPort;
    return Url{std::string(authority.substr(0, colon)), static_cast<uint16_t>(port), std::string(url.substr(slash))};
}

std::optional<std::string_view> GetHttpHeader(std::string_view data) {
    constexpr std::string_view kHeadEnd = "\r\n\r\n";
    const size_t end = data.find(kHeadEnd);
    // The empty line stays in the result, so that the last header still has the line end that
    // GetHttpPropertyValue looks for.
    return end != npos ? std::optional(data.substr(0, end + kHeadEnd.size())) : std::nullopt;
}

std::optional<int> GetHttpReturnCode(std::string_view head) {
    const size_t space = head.find(' ');
    return space != npos ? std::optional(publiclib::ToInt(head.substr(space + 1))) : std::nullopt;
}

std::optional<std::string> GetHttpVersion(std::string_view head) {
    const size_t slash = head.find('/');
    const size_t space = head.find(' ');
    // At least one character must stand between the slash and the space, which also keeps the
    // length below from wrapping around.
    if (slash == npos || space == npos || space < slash + 2) {
        return std::nullopt;
    }
    return Trimmed(head.substr(slash + 1, space - slash - 1));
}

std::optional<std::string> GetHttpPropertyValue(std::string_view head, std::string_view name) {
    const size_t at = FindNoCase(head, name);
    if (at == npos) {
        return std::nullopt;
    }
    const std::string_view rest = head.substr(at + name.size());
    const size_t end = rest.find(kLineEnd);
    return end != npos ? std::optional(Trimmed(rest.substr(0, end))) : std::nullopt;
}

std::optional<std::string> GetHeaderValue(std::string_view head, std::string_view name) {
    size_t at = FindNoCase(head, name);
    // A match counts only at the start of a line, so "Location:" is not found inside
    // "Content-Location:"; the search goes on behind each false match.
    while (at != npos && at > 0 && head[at - 1] != '\n') {
        at = FindNoCase(head, name, at + 1);
    }
    return at != npos ? GetHttpPropertyValue(head.substr(at), name) : std::nullopt;
}

std::optional<std::string> GetLocation(std::string_view head) {
    auto location = GetHeaderValue(head, "Location:");
    // An absent header compares unequal to "" and is returned as it is, still empty.
    return location == "" ? std::nullopt : location;
}

bool IsAcceptRanges(std::string_view head) {
    return GetHttpVersion(head) == "1.1" && EqualsNoCase(GetHeaderValue(head, "Accept-Ranges:").value_or(""), "bytes");
}

std::optional<int64_t> GetFileSize(std::string_view head) {
    const std::string range = GetHeaderValue(head, "Content-Range:").value_or("");
    // "bytes 0-99/1000" yields 1000. An absent header becomes empty text, which has no slash and
    // so yields nothing.
    const size_t slash = range.find('/');
    return slash != npos ? std::optional(publiclib::ToInt64(range.substr(slash + 1))) : std::nullopt;
}

std::optional<int64_t> GetContentLength(std::string_view head) {
    const int64_t length = publiclib::ToInt64(GetHeaderValue(head, "Content-Length:").value_or(""));
    return length > 0 ? std::optional(length) : std::nullopt;
}

std::optional<bool> GetIsConnectionClose(std::string_view head) {
    const auto connection = GetHeaderValue(head, "Connection:");
    return connection ? std::optional(EqualsNoCase(*connection, "Close")) : std::nullopt;
}

std::optional<bool> GetKeepAlive(std::string_view head) {
    const auto connection = GetHeaderValue(head, "Connection:");
    return connection ? std::optional(*connection == "Keep-Alive") : std::nullopt;
}

}  // namespace vexp2p::HttpHelper
