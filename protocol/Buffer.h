// Byte-level writing and reading. Numbers are big-endian.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vorl {

class BufferWriter {
public:
    BufferWriter() { m_data.reserve(kInitialCapacity); }

    void writeBuf(std::string_view bytes) {
        // Room for what follows, too: a payload is rarely a record's last field.
        if (const size_t needed = m_data.size() + bytes.size(); needed > m_data.capacity()) {
            m_data.reserve(2 * needed);
        }
        m_data.append(bytes);
    }

    template <std::integral T>
    void writeNumber(T value) {
        for (size_t i = sizeof(T); i-- > 0;) {
            m_data.push_back(static_cast<char>(static_cast<std::make_unsigned_t<T>>(value) >> (8 * i)));
        }
    }

    std::string_view view() const { return m_data; }
    std::string take() { return std::exchange(m_data, {}); }

private:
    // Holds most requests whole.
    static constexpr size_t kInitialCapacity = 256;

    std::string m_data;
};

// A cursor over the caller's bytes, which must outlive it. Asking for more than is left throws WirkDecodeException.
class BufferReader {
public:
    explicit BufferReader(std::string_view input) : m_input(input) {}

    size_t remaining() const { return m_input.size() - m_position; }
    bool hasEnded() const { return remaining() == 0; }

    std::string_view peekBuf(size_t size) const {
        if (size > remaining()) {
            throwOverflow();
        }
        return {m_input.data() + m_position, size};
    }

    std::string_view readBuf(size_t size) {
        const std::string_view bytes = peekBuf(size);
        m_position += size;
        return bytes;
    }

    template <std::integral T>
    T readNumber() {
        uint64_t bits = 0;
        for (const char byte : readBuf(sizeof(T))) {
            bits = bits << 8 | static_cast<uint8_t>(byte);
        }
        return static_cast<T>(bits);
    }

    // Stops at the end of the input.
    void skip(size_t size) { m_position += std::min(size, remaining()); }

private:
    [[noreturn]] void throwOverflow() const;

    std::string_view m_input;
    size_t m_position = 0;
};

}  // namespace vorl
