#include "Http/CgiReply.h"

namespace vexp2p {

CgiReply::State CgiReply::Feed(std::string_view data) {
    if (!m_received.AppendBack(data)) {
        return m_state = Fail(CgiError::NoMemory);
    }
    if (m_state == State::WaitingForHead) {
        if (const auto head = HttpHelper::GetHttpHeader(m_received.View())) {
            m_state = HandleHttpHeader(*head);
        }
    }
    if (m_state == State::WaitingForBody && static_cast<int64_t>(Size() - m_headLength) >= m_contentLength) {
        m_state = State::Complete;
    }
    return m_state;
}

std::string_view CgiReply::Body() const {
    return m_received.View().substr(m_headLength, static_cast<size_t>(m_contentLength));
}

CgiReply::State CgiReply::HandleHttpHeader(std::string_view head) {
    const auto status = HttpHelper::GetHttpReturnCode(head);
    if (!status) {
        return Fail(CgiError::NoStatus);
    }
    if (HttpHelper::IsRedirect(*status)) {
        auto location = HttpHelper::ParseUrl(HttpHelper::GetLocation(head).value_or(""));
        if (!location) {
            return Fail(CgiError::BadLocation);
        }
        m_location = std::move(*location);
        return State::Redirected;
    }
    if (!HttpHelper::IsSuccess(*status)) {
        return Fail(CgiError::OtherStatus);
    }
    const auto length = HttpHelper::GetContentLength(head);
    if (!length) {
        return Fail(CgiError::NoContentLength);
    }
    m_headLength = head.size();
    m_contentLength = *length;
    return State::WaitingForBody;
}

CgiReply::State CgiReply::Fail(CgiError err) {
    m_error = err;
    return State::Failed;
}

}  // namespace vexp2p
