#pragma once

#include <string_view>

#include "localProxy/src/localserver/Request.h"
#include "localProxy/src/localserver/SendBuffer.h"

namespace localproxy {

enum class Progress {
    More,      // ask again as soon as the buffer has drained
    Waiting,   // the engine has nothing yet; ask again after a delay
    Complete,  // the last byte is in the buffer
    Broken,    // failed after the head went out: closing is the only way left to tell the player
};

enum class Status {
    Ok = 200,
    PartialContent = 206,
    BadRequest = 400,
    NotFound = 404,
    RangeNotSatisfiable = 416,
    InternalServerError = 500,
};

// The answer to one request, produced a buffer at a time and without ever blocking. Server thread only.
class Reply {
public:
    explicit Reply(const Request& request) : m_keepAlive(request.keepAlive), m_headOnly(request.headOnly) {}
    virtual ~Reply() = default;

    // Puts the next bytes, if there are any, into `out`, which is empty.
    virtual Progress Fill(SendBuffer& out) = 0;

    // The connection closed before the reply was complete.
    virtual void Abandon() {}

protected:
    // Cuts `range` to an object of `size` bytes and writes the success head. Answers More when a body is to follow;
    // Complete when the request was for the head only, or when the range lies outside and was refused instead.
    Progress WriteHead(SendBuffer& out, const char* contentType, ByteRange& range, int64_t size) const;

    // Each writes a whole reply and answers Complete.
    Progress WriteError(SendBuffer& out, Status status, std::string_view body) const;
    Progress WriteRangeError(SendBuffer& out, int64_t size) const;

private:
    void AppendHead(SendBuffer& out, Status status, const char* contentType, const std::string& contentRange,
                    int64_t contentLength) const;
    Progress AppendText(SendBuffer& out, Status status, const std::string& contentRange, std::string_view body) const;

    const bool m_keepAlive;
    const bool m_headOnly;
};

// A refusal that needs no word from the engine.
class ErrorReply final : public Reply {
public:
    ErrorReply(const Request& request, Status status, std::string_view body)
        : Reply(request), m_status(status), m_body(body) {}

    Progress Fill(SendBuffer& out) override { return WriteError(out, m_status, m_body); }

private:
    const Status m_status;
    const std::string m_body;
};

}  // namespace localproxy
