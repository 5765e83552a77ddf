#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>

#include "localProxy/src/localserver/Request.h"

namespace localproxy {

// Turns the bytes that one connection receives into requests, one at a time and in order.
class RequestReader {
public:
    // Head and body together.
    static constexpr size_t kMaxRequestSize = 16 * 1024;

    RequestReader();
    ~RequestReader();

    // Where received bytes go; Commit says how many were put there. Not empty while Next asks for more.
    std::span<char> Room() { return std::span(m_bytes).subspan(m_received); }
    void Commit(size_t count) { m_received += count; }

    // Nothing while the next request is incomplete, and nothing ever again once the reader has failed.
    std::optional<Request> Next();

    // The bytes were no HTTP request, or too long a one.
    bool HasFailed() const { return m_failed; }

private:
    struct Parser;

    std::unique_ptr<Parser> m_parser;  // set while a request is partly parsed
    std::array<char, kMaxRequestSize> m_bytes;
    size_t m_parsed = 0;
    size_t m_received = 0;
    bool m_failed = false;
};

}  // namespace localproxy
