#pragma once

#include <array>
#include <charconv>
#include <cstring>

namespace vexp2p {

// "<sequence>.ts", built without allocating: it is made for every read of the loop channel.
class SegmentName {
public:
    explicit SegmentName(int sequence) {
        char* const end = std::to_chars(m_text.data(), m_text.data() + kMaxDigits, sequence).ptr;
        std::memcpy(end, kSuffix, sizeof kSuffix);
    }

    const char* c_str() const { return m_text.data(); }

private:
    static constexpr size_t kMaxDigits = 11;  // with a sign
    static constexpr char kSuffix[] = ".ts";

    std::array<char, kMaxDigits + sizeof kSuffix> m_text{};
};

}  // namespace vexp2p
