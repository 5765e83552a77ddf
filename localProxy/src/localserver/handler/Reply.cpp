#include "localProxy/src/localserver/handler/Reply.h"

#include <cinttypes>

#include "publiclib/Text.h"

namespace localproxy {
namespace {

const char* Reason(Status status) {
    switch (status) {
        case Status::Ok:
            return "OK";
        case Status::PartialContent:
            return "Partial Content";
        case Status::BadRequest:
            return "Bad Request";
        case Status::NotFound:
            return "Not Found";
        case Status::RangeNotSatisfiable:
            return "Requested Range Not Satisfiable";
        case Status::InternalServerError:
            break;
    }
    return "Internal Server Error";
}

std::string ContentRange(ByteRange range, int64_t size) {
    return publiclib::Format("%" PRId64 "-%" PRId64 "/%" PRId64, range.start, range.end, size);
}

}  // namespace

Progress Reply::WriteHead(SendBuffer& out, const char* contentType, ByteRange& range, int64_t size) const {
    if (range.end == ByteRange::kToTheEnd || range.end >= size) {
        range.end = size - 1;
    }
    if (range.start >= size) {
        return WriteRangeError(out, size);
    }
    const Status status = range.Length() == size ? Status::Ok : Status::PartialContent;
    AppendHead(out, status, contentType, ContentRange(range, size), range.Length());
    return m_headOnly ? Progress::Complete : Progress::More;
}

Progress Reply::WriteError(SendBuffer& out, Status status, std::string_view body) const {
    const int64_t size = std::ssize(body);
    return AppendText(out, status, ContentRange({0, size - 1}, size), body);
}

Progress Reply::WriteRangeError(SendBuffer& out, int64_t size) const {
    return AppendText(out, Status::RangeNotSatisfiable, "*/" + std::to_string(size),
                      Reason(Status::RangeNotSatisfiable));
}

void Reply::AppendHead(SendBuffer& out, Status status, const char* contentType, const std::string& contentRange,
                       int64_t contentLength) const {
    out.Append(
        publiclib::Format("HTTP/1.1 %d %s\r\n"
                          "Content-Type: %s\r\n"
                          "Connection: %s\r\n"
                          "Content-Range: bytes %s\r\n"
                          "Accept-Ranges: bytes\r\n"
                          "Content-Length: %" PRId64 "\r\n\r\n",
                          static_cast<int>(status), Reason(status), contentType, m_keepAlive ? "keep-alive" : "close",
                          contentRange.c_str(), contentLength));
}

Progress Reply::AppendText(SendBuffer& out, Status status, const std::string& contentRange,
                           std::string_view body) const {
    AppendHead(out, status, "text/plain", contentRange, std::ssize(body));
    if (!m_headOnly) {
        out.Append(body);
    }
    return Progress::Complete;
}

}  // namespace localproxy
