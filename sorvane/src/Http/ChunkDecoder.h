#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexp2p {

// Strips the framing of a chunked body that may come in any number of reads.
class ChunkDecoder {
public:
    // Takes bytes from the front of `data` up to the end of the next run of payload, and answers that run. Empty when
    // `data` ran out first, or the body has ended or is malformed.
    std::string_view Next(std::string_view& data);

    bool HasEnded() const { return m_state == State::Ended; }
    bool IsMalformed() const { return m_state == State::Malformed; }

private:
    enum class State { SizeLine, Payload, PayloadEnd, Trailer, Ended, Malformed };

    static constexpr size_t kMaxLineLength = 4096;

    State AfterLine(std::string_view line);

    State m_state = State::SizeLine;
    uint32_t m_payloadLeft = 0;
    std::string m_line;
};

}  // namespace vexp2p
