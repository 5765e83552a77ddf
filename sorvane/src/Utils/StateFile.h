// The small files that the engine keeps between runs. Numbers are stored in native byte order without padding.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace vexp2p::StateFile {

enum class Access { Everyone, OwnerOnly };

// The whole file. Nothing, with errno set, when the path is empty or the file is unreadable or implausibly large.
std::optional<std::string> Load(const std::string& path);

// Replaces the file whole, so that a crash leaves the old or the new one. False, with errno set, on failure.
bool Save(const std::string& path, std::string_view bytes, Access access = Access::Everyone);

class Writer {
public:
    template <class Number>
    requires std::is_arithmetic_v<Number>
    void Put(Number value) { m_bytes.append(reinterpret_cast<const char*>(&value), sizeof value); }

    // A 32-bit length, then the bytes.
    void PutText(std::string_view text);

    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// Each read answers false when the bytes have run out.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_rest(bytes) {}

    template <class Number>
    requires std::is_arithmetic_v<Number>
    [[nodiscard]] bool Get(Number& value) {
        if (m_rest.size() < sizeof value) {
            return false;
        }
        std::memcpy(&value, m_rest.data(), sizeof value);
        m_rest.remove_prefix(sizeof value);
        return true;
    }

    [[nodiscard]] bool GetText(std::string& text);

private:
    std::string_view m_rest;
};

}  // namespace vexp2p::StateFile
