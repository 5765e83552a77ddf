#include "Task/Cdn/CdnFailover.h"

#include "Config/GlobalConfig.h"
#include "Utils/Logger.h"

namespace vexp2p {

bool DownloadError::IsHttpStatus() const {
    const auto error = static_cast<HttpError>(code);
    return IsRefusal(error) || error == HttpError::OtherStatus;
}

CdnFailover::CdnFailover(std::string key, std::string_view urls, bool isLive)
    : m_key(std::move(key)), m_isLive(isLive), m_urls(urls) {}

void CdnFailover::Reset() {
    m_fruitlessFailures = 0;
    ClearError();
    if (m_urls.IsEmpty() && m_error.code == 0) {
        GiveUp({.error = HttpError::BadUrl});
    }
}

void CdnFailover::OnPlaylistReceived(const HttpResult& result) {
    NoteStatus(result);
    m_playlistFailures = 0;
    ClearError();
}

CdnFailover::Step CdnFailover::OnPlaylistFailed(const HttpResult& result) {
    NoteStatus(result);
    ++m_playlistFailures;
    const int code = static_cast<int>(result.error);
    LOG_ERROR("P2PKey: %s, update m3u8 failed, errCode: %d, httpCode: %d, SvrErrorCode:%d, times: %d", m_key.c_str(),
              code, result.httpStatus, result.serverError, m_playlistFailures);
    if (m_playlistFailures >= int64_t{GlobalConfig::M3u8MaxRetryTimes} * m_urls.Size()) {
        LOG_ERROR("P2PKey: %s, download m3u8 failed %d times, set m_nLastErrorCode = %d", m_key.c_str(),
                  m_playlistFailures, code);
        GiveUp(result);
    }

    if (IsRefusal(result.error)) {
        DeleteUrl(m_urls.Current());
        return LeaveRefusingUrl(result);
    }
    if (!IsEvery(m_playlistFailures, GlobalConfig::M3u8FailedToSwitch)) {
        return Step::Stay;
    }
    const Step step = SwitchUrl();
    if (step == Step::Exhausted) {
        LOG_ERROR("P2PKey: %s, can not switch url", m_key.c_str());
        GiveUp(result);
    }
    return step;
}

void CdnFailover::OnSegmentComplete(const HttpResult& result) {
    NoteStatus(result);
    m_segmentFailures = 0;
    m_fruitlessFailures = 0;
    ClearError();
}

CdnFailover::Step CdnFailover::OnSegmentFailed(const HttpResult& result, const SegmentFailure& failure) {
    NoteStatus(result);
    ++m_segmentFailures;
    const bool isRefusal = IsRefusal(result.error);
    if (failure.madeProgress) {
        m_fruitlessFailures = 0;
    } else if (!(m_isLive && isRefusal)) {
        ++m_fruitlessFailures;
        if (AreSegmentsHopeless()) {
            GiveUp(result);
        }
    }

    if (isRefusal && !m_isLive) {
        DeleteUrl(failure.playlistUrl);
    }
    if (failure.isSuperseded) {
        return Step::Stay;
    }
    if (isRefusal) {
        return LeaveRefusingUrl(result);
    }
    if (!IsEvery(m_segmentFailures, GlobalConfig::HttpFailedToSwitch)) {
        return Step::Stay;
    }
    if (!GlobalConfig::HttpEnableSwitchTsUrl) {
        LOG_ERROR("P2PKey: %s, switch url is not allow, task abort", m_key.c_str());
        GiveUp(result);
        return Step::Stay;
    }
    const Step step = SwitchUrl();
    if (step == Step::Exhausted) {
        LOG_ERROR("P2PKey: %s, can not switch url, task abort", m_key.c_str());
        GiveUp(result);
    }
    return step;
}

CdnFailover::Step CdnFailover::SwitchUrl() {
    if (!m_urls.Advance()) {
        LOG_ERROR("keyid: %s, switch url failed, url list is empty !!!", m_key.c_str());
        return Step::Exhausted;
    }
    LOG_INFO("keyid: %s, switch url to %s", m_key.c_str(), m_urls.Current().c_str());
    ++m_switchCount;
    return Step::Switched;
}

CdnFailover::Step CdnFailover::LeaveRefusingUrl(const HttpResult& result) {
    const Step step = SwitchUrl();
    if (step == Step::Exhausted) {
        LOG_ERROR("P2PKey: %s, 404/403 error, can not switch url, task abort", m_key.c_str());
        GiveUp(result);
    }
    return step;
}

void CdnFailover::DeleteUrl(const std::string& url) {
    if (const int position = m_urls.Delete(url); position >= 0) {
        LOG_INFO("keyid: %s, 404/403 error, delete url[%d]", m_key.c_str(), position);
    }
}

// One success must not hide that nothing more will come, or the player would wait for ever.
void CdnFailover::ClearError() {
    if (!m_urls.IsEmpty() && !AreSegmentsHopeless()) {
        m_error = {};
    }
}

// Servers whose playlists are good while their segments fail can be switched between without end. They get as many
// rounds through the list as failing playlists do.
bool CdnFailover::AreSegmentsHopeless() const {
    const int switches = m_fruitlessFailures / AsDivisor(GlobalConfig::HttpFailedToSwitch);
    return switches / AsDivisor(m_urls.Size()) >= AsDivisor(GlobalConfig::M3u8MaxRetryTimes);
}

}  // namespace vexp2p
