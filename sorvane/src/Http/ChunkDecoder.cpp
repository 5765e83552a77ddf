#include "Http/ChunkDecoder.h"

#include <charconv>

namespace vexp2p {

std::string_view ChunkDecoder::Next(std::string_view& data) {
    while (!data.empty() && !HasEnded() && !IsMalformed()) {
        if (m_state == State::Payload) {
            const std::string_view payload = data.substr(0, m_payloadLeft);
            data.remove_prefix(payload.size());
            m_payloadLeft -= static_cast<uint32_t>(payload.size());
            if (m_payloadLeft == 0) {
                m_state = State::PayloadEnd;
            }
            return payload;
        }
        m_line += data.front();
        data.remove_prefix(1);
        if (m_line.ends_with("\r\n")) {
            m_state = AfterLine(std::string_view(m_line).substr(0, m_line.size() - 2));
            m_line.clear();
        } else if (m_line.size() > kMaxLineLength) {
            m_state = State::Malformed;
        }
    }
    return {};
}

ChunkDecoder::State ChunkDecoder::AfterLine(std::string_view line) {
    if (m_state == State::PayloadEnd) {
        return line.empty() ? State::SizeLine : State::Malformed;
    }
    if (m_state == State::Trailer) {
        return line.empty() ? State::Ended : State::Trailer;
    }
    const std::string_view digits = line.substr(0, line.find_first_of("; \t"));  // an extension may follow
    const char* const end = digits.data() + digits.size();
    const auto parsed = std::from_chars(digits.data(), end, m_payloadLeft, 16);
    if (parsed.ec != std::errc() || parsed.ptr != end) {
        return State::Malformed;
    }
    return m_payloadLeft > 0 ? State::Payload : State::Trailer;
}

}  // namespace vexp2p
