#include "localProxy/src/localserver/Request.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace localproxy {

std::optional<ByteRange> parse_range(const std::optional<std::string>& header) {
    ByteRange range;
    if (!header) {
        return range;
    }
    const int numbers = std::sscanf(header->c_str(), "bytes=%" SCNd64 "-%" SCNd64, &range.start, &range.end);
    if (numbers == EOF || range.start < 0 || (numbers == 2 && range.start > range.end)) {
        return std::nullopt;
    }
    return range;
}

std::string_view QueryVariable(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const std::string_view variable = query.substr(0, query.find('&'));
        if (variable.starts_with(name) && variable.substr(name.size()).starts_with('=')) {
            return variable.substr(name.size() + 1);
        }
        query.remove_prefix(std::min(variable.size() + 1, query.size()));
    }
    return {};
}

}  // namespace localproxy
