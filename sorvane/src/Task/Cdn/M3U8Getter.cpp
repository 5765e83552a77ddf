#include "Task/Cdn/M3U8Getter.h"

#include <algorithm>
#include <utility>

#include "Config/CdnQuery.h"
#include "Utils/Logger.h"
#include "Utils/Utils.h"

namespace vexp2p {

using publiclib::Locker;
using publiclib::TcpLock;

namespace {

// The server and the directory of the playlist. A "/" in its query is no part of that directory.
std::string BaseUrl(const HttpHelper::Url& source) {
    const std::string port = source.port != HttpHelper::kDefaultPort ? ":" + std::to_string(source.port) : "";
    return "http://" + source.host + port + Utils::GetDirectory(source.path.substr(0, source.path.find('?')));
}

// An entry takes a few bytes of text, but hundreds once it is listed, and its own copy of the base URL.
bool IsAffordable(std::string_view text, const HttpHelper::Url& source) {
    constexpr std::string_view kTag = "#EXTINF:";
    int64_t left =
        std::min<int64_t>(M3U8Getter::kMaxEntries, M3U8Getter::kMaxPlaylistSize / std::ssize(BaseUrl(source)));
    for (size_t at = text.find(kTag); at != std::string_view::npos; at = text.find(kTag, at + kTag.size())) {
        if (--left < 0) {
            return false;
        }
    }
    return true;
}

// Even a URI that starts with "/" lies below the base: the service's playlists are written that way.
std::string JoinUrl(const std::string& base, const std::string& uri, const std::string& serviceQuery) {
    const size_t mark = uri.find('?');
    const std::string query = mark != std::string::npos ? Utils::URLEncode(uri.substr(mark + 1)) + "&" : "";
    return base + (uri.starts_with('/') ? "" : "/") + uri.substr(0, mark) + "?" + query + serviceQuery;
}

}  // namespace

bool M3U8Getter::SendHttpRequest(const std::string& url) {
    m_url = url;
    return UpdateM3u8();
}

bool M3U8Getter::UpdateM3u8() {
    {
        const Locker lock(TcpLock());
        if (m_downloader.IsBusy()) {
            LOG_INFO("http[%d] is busy now", kDownloaderId);
            return false;
        }
        m_fetchUrl = m_url;
    }
    const HttpError err = m_downloader.SendRequest(m_url, m_timeoutMs, true);
    if (err == HttpError::BadUrl) {
        // The downloader only answers this one, and nobody would ever try another URL or tell the player.
        const Locker lock(TcpLock());
        OnHttpFailed({.id = kDownloaderId, .error = err});
    }
    return err == HttpError::None;
}

void M3U8Getter::Close() {
    const Locker lock(TcpLock());
    m_downloader.Close();
    DropBody();
}

void M3U8Getter::OnHttpDataRecv(int, int64_t, int64_t, std::string_view data) {
    m_body += data;
}

void M3U8Getter::OnHttpComplete(const HttpResult& result) {
    if (!IsAffordable(m_body, result.source)) {
        LOG_ERROR("http[%d] the playlist has too many entries", kDownloaderId);
        HttpResult refused = result;
        refused.error = HttpError::NoMemory;
        OnHttpFailed(refused);
        return;
    }
    m_listener->OnM3u8Callback({m_fetchUrl, result, std::exchange(m_body, {})});
}

void M3U8Getter::OnHttpFailed(const HttpResult& result) {
    DropBody();
    m_listener->OnM3u8Callback({m_fetchUrl, result, {}});
}

bool M3U8Getter::MakeUrl(const HttpHelper::Url& source, M3U8::M3u8Context& context) {
    if (source.host.empty() || source.port == 0) {
        return false;
    }
    const std::string base = BaseUrl(source);
    const std::string serviceQuery = CdnQuery();
    for (M3U8::_ExtInf& entry : context.lsExtInf) {
        if (!entry.uri.empty()) {
            entry.url = entry.uri.starts_with("http://") ? entry.uri : JoinUrl(base, entry.uri, serviceQuery);
        }
    }
    return true;
}

}  // namespace vexp2p
