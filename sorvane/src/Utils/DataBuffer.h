#pragma once

#include <new>
#include <string>
#include <string_view>

namespace vexp2p {

// Collects bytes from the network, where running out of memory is a failed download and not an exception.
class DataBuffer {
public:
    // False, with the buffer emptied, when memory ran out.
    [[nodiscard]] bool AppendBack(std::string_view data) noexcept {
        try {
            m_bytes.append(data);
            return true;
        } catch (const std::exception&) {
            Clear();
            return false;
        }
    }

    // Gives the memory back as well.
    void Clear() noexcept { std::string().swap(m_bytes); }

    std::string_view View() const { return m_bytes; }
    size_t Size() const { return m_bytes.size(); }

private:
    std::string m_bytes;
};

}  // namespace vexp2p
