#include "sorvane/TaskKeys.h"

#include <algorithm>
#include <optional>

#include "Utils/Logger.h"
#include "Utils/Utils.h"

namespace vexp2p {
namespace {

constexpr size_t kMaxKeyLength = 254;
constexpr size_t kNotFound = std::string_view::npos;

size_t Find(std::string_view text, std::string_view part, LetterCase letterCase) {
    return letterCase == LetterCase::Matters ? text.find(part) : publiclib::FindNoCase(text, part);
}

// What stands between `name` and the next "&"; nothing when either is missing.
std::optional<std::string> ClosedValue(std::string_view url, std::string_view name) {
    const size_t start = url.find(name);
    const size_t end = url.find('&', start);
    if (end == kNotFound) {
        return std::nullopt;
    }
    return std::string(url.substr(start + name.size(), end - start - name.size()));
}

std::optional<TaskKey> GetVidAndFormat(const std::string& url) {
    std::optional<std::string> vid = ClosedValue(url, "vids=");
    const std::optional<std::string> format = ClosedValue(url, "defn=");
    if (!vid || !format) {
        LOG_INFO(" 广告url格式错误 strURL:%s", url.c_str());
        return VideoKey("", "");
    }
    std::replace(vid->begin(), vid->end(), '|', '_');
    return VideoKey(*vid, *format);
}

// The path without the host, so that one stream has the same directory on every CDN.
std::string_view WithoutHost(std::string_view url) {
    constexpr std::string_view kBeforeHost = "://";
    const size_t scheme = url.find(kBeforeHost);
    const size_t path = scheme == kNotFound ? 0 : url.find('/', scheme + kBeforeHost.size());
    return url.substr(std::min(path, url.size()));
}

TaskKey StreamKey(std::string_view url, LetterCase letterCase) {
    constexpr std::string_view kStreamId = "stream_id=";
    if (const size_t start = Find(url, kStreamId, letterCase); start != kNotFound) {
        const std::string_view value = url.substr(start + kStreamId.size());
        return {.p2pKey = std::string(value.substr(0, value.find('&')))};
    }
    const size_t slash = url.rfind('/');
    if (slash == kNotFound) {
        return {};
    }
    const std::string_view file = url.substr(slash + 1);
    const size_t extension = Find(file, ".m3u8", letterCase);
    if (extension == kNotFound) {
        return {};
    }
    return {.p2pKey = std::string(file.substr(0, extension)),
            .directory = std::string(WithoutHost(url.substr(0, slash)))};
}

}  // namespace

std::optional<TaskKey> VideoKey(std::string_view vid, std::string_view format) {
    if (vid.find('.') != kNotFound || format.find('.') != kNotFound) {
        return std::nullopt;
    }
    return TaskKey{.p2pKey = std::string(vid) + "." + std::string(format) + ".hls", .isDegenerate = vid.empty()};
}

TaskKey KeyIdKey(std::string_view keyId) {
    return {.p2pKey = std::string(keyId) + ".hls"};
}

std::optional<TaskKey> VideoKeyFromUrls(std::string_view vid, std::string_view format, const std::string& urls) {
    std::optional<TaskKey> key = vid.empty() || format.empty() ? GetVidAndFormat(urls) : VideoKey(vid, format);
    // Cut, it would be the key of every pair that begins alike, as the formats of one long video id.
    if (key && key->p2pKey.size() > kMaxKeyLength) {
        return std::nullopt;
    }
    return key;
}

TaskKey LiveKeyFromUrls(std::string_view urls, std::string_view fallback, LetterCase letterCase) {
    const std::vector<std::string> list = Utils::SpliteString(urls, ";");
    TaskKey key = list.empty() ? TaskKey{} : StreamKey(list.front(), letterCase);
    if (key.p2pKey.empty()) {
        return {.p2pKey = std::string(fallback), .isDegenerate = fallback.empty()};
    }
    return key;
}

TaskKey CutKey(TaskKey key) {
    key.p2pKey.resize(std::min(key.p2pKey.size(), kMaxKeyLength));
    return key;
}

}  // namespace vexp2p
