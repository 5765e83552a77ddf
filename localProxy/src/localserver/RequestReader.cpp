#include "localProxy/src/localserver/RequestReader.h"

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstring>

#include "publiclib/Text.h"

namespace localproxy {
namespace {

namespace http = boost::beast::http;

using Message = http::request<http::string_body>;

constexpr unsigned kHttp11 = 11;

std::optional<std::string> Header(const Message& message, http::field name) {
    const auto header = message.find(name);
    return header != message.end() ? std::optional<std::string>(header->value()) : std::nullopt;
}

bool is_keep_alive(const Message& message) {
    const auto connection = Header(message, http::field::connection);
    return connection ? publiclib::EqualsNoCase(*connection, "keep-alive") : message.version() == kHttp11;
}

Request ToRequest(const Message& message) {
    const std::string_view target = message.target();
    const size_t mark = target.find('?');
    return {
        .uri = std::string(target.substr(0, mark)),
        .query = std::string(mark != std::string_view::npos ? target.substr(mark + 1) : ""),
        .range = Header(message, http::field::range),
        .keepAlive = is_keep_alive(message),
        .headOnly = message.method() == http::verb::head,
    };
}

}  // namespace

// No request of ours has a body, but one that comes is read so that it is not taken for the next request.
struct RequestReader::Parser : http::request_parser<http::string_body> {
    Parser() {
        eager(true);
        header_limit(kMaxRequestSize);
        body_limit(kMaxRequestSize);
    }
};

RequestReader::RequestReader() = default;
RequestReader::~RequestReader() = default;

std::optional<Request> RequestReader::Next() {
    if (m_failed || m_parsed == m_received) {
        return std::nullopt;
    }
    if (!m_parser) {
        m_parser = std::make_unique<Parser>();
    }

    boost::beast::error_code error;
    m_parsed += m_parser->put(boost::asio::const_buffer(m_bytes.data() + m_parsed, m_received - m_parsed), error);
    if (error || !m_parser->is_done()) {
        m_failed = (error && error != http::error::need_more) || Room().empty();
        return std::nullopt;
    }

    Request request = ToRequest(m_parser->get());
    m_parser.reset();
    m_received -= m_parsed;
    std::memmove(m_bytes.data(), m_bytes.data() + m_parsed, m_received);
    m_parsed = 0;
    return request;
}

}  // namespace localproxy
