// What the handlers need to know of a player's request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace localproxy {

struct Request {
    std::string uri;                   // the path, without the query
    std::string query;                 // without the '?'
    std::optional<std::string> range;  // the value of the Range header
    bool keepAlive = false;
    bool headOnly = false;  // a HEAD request
};

// Both ends are included.
struct ByteRange {
    static constexpr int64_t kToTheEnd = -1;

    int64_t start = 0;
    int64_t end = kToTheEnd;

    int64_t Length() const { return end - start + 1; }
};

// The range that a request asks for: everything without a Range header, or with one in a form that we do not know.
// Nothing for one that is empty, backwards or counted from the end.
std::optional<ByteRange> parse_range(const std::optional<std::string>& header);

// The value of the first variable of that name; empty when there is none.
std::string_view QueryVariable(std::string_view query, std::string_view name);

}  // namespace localproxy
