// URLs and response heads, for every HTTP client of the engine. A "head" ends with its empty line. Header names are
// passed with their colon and compared without regard to case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexp2p::HttpHelper {

inline constexpr uint16_t kDefaultPort = 80;

enum Status {
    kOk = 200,
    kPartialContent = 206,
    kMovedPermanently = 301,
    kFound = 302,
    kForbidden = 403,
    kNotFound = 404
};

constexpr bool IsSuccess(int status) {
    return status == kOk || status == kPartialContent;
}

constexpr bool IsRedirect(int status) {
    return status == kMovedPermanently || status == kFound;
}

struct Url {
    std::string host;
    uint16_t port = kDefaultPort;
    std::string path;  // with the query
};

// Whether `text` holds CR, LF or NUL, and so could add lines to a request.
bool HasLineBreak(std::string_view text);

// Nothing unless `url` is "http://", a host and a path, without line breaks.
std::optional<Url> ParseUrl(std::string_view url);

// The head at the start of `data`; nothing while it is incomplete.
std::optional<std::string_view> GetHttpHeader(std::string_view data);

std::optional<int> GetHttpReturnCode(std::string_view head);
std::optional<std::string> GetHttpVersion(std::string_view head);

// The trimmed rest of the line after `name`, wherever in a line `name` stands.
std::optional<std::string> GetHttpPropertyValue(std::string_view head, std::string_view name);
// The same for a `name` that starts its line, as all the getters below need it.
std::optional<std::string> GetHeaderValue(std::string_view head, std::string_view name);

// Nothing when absent or empty.
std::optional<std::string> GetLocation(std::string_view head);
bool IsAcceptRanges(std::string_view head);
// The total of "Content-Range:"; 0 when it is no number.
std::optional<int64_t> GetFileSize(std::string_view head);
// Nothing unless above 0.
std::optional<int64_t> GetContentLength(std::string_view head);
// Both answer nothing without a "Connection:" header. GetKeepAlive wants exactly "Keep-Alive".
std::optional<bool> GetIsConnectionClose(std::string_view head);
std::optional<bool> GetKeepAlive(std::string_view head);

// The header lines of every request to a service (HTTP DNS, configuration, reports).
inline constexpr std::string_view kServiceHeaderLines =
    "Accept: */*\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\n"
    "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
    "Pragma: no-cache\r\n";

}  // namespace vexp2p::HttpHelper
