#pragma once

#include <cstdint>
#include <string_view>

#include "Http/HttpError.h"
#include "Utils/ElapseStats.h"
#include "Utils/HttpHelper.h"
#include "publiclib/Socket.h"
#include "publiclib/TcpLayer.h"

namespace vexp2p {

// One request of a downloader and what has come of it. It stands on its own, so it can be posted to another thread and
// read after the downloader has moved on.
struct HttpResult {
    int id = 0;  // the downloader's
    int64_t ctx = 0;
    int64_t from = -1;  // the range asked for; -1 = none
    int64_t to = -1;

    HttpHelper::Url source{};  // where the request went last, so after any redirects
    publiclib::Endpoint server{};

    HttpError error = HttpError::None;
    int httpStatus = 0;
    int serverError = 0;     // the "Error:" header of a refusing reply
    bool keepAlive = false;  // the reply did not announce a close

    // Body bytes handed on. The server chooses where they start, so even a completed request may leave part of the
    // asked range out: whoever marked that range takes all of it back when the request ends.
    int64_t downloaded = 0;
    int elapsedMs = 0;
    tagElapseStats elapse{};
};

// Every operation runs with publiclib::TcpLock() held: on the TCP thread, or inside SendRequest for a failure that is
// known at once. None may call the downloader's SendRequest or Close. A request that is neither closed nor refused ends
// with exactly one OnHttpComplete or OnHttpFailed.
class HttpListener {
public:
    // The size of the whole resource (1 to 2^31 - 1), before any of its bytes; not called when the reply does not tell.
    // False refuses the reply: nothing more is heard of it, and the downloader stays busy until it is closed.
    virtual bool OnHttpFileSize(const HttpResult& request, int64_t fileSize) REQUIRES(publiclib::TcpLock()) = 0;

    // `data` belongs at `offset` of the resource, which is a multiple of kPieceSize. It is whole pieces, except at the
    // end of the reply, and is valid during the call only. std::bad_alloc from here fails the request.
    virtual void OnHttpDataRecv(int id, int64_t ctx, int64_t offset, std::string_view data)
        REQUIRES(publiclib::TcpLock()) = 0;

    virtual void OnHttpComplete(const HttpResult& result) REQUIRES(publiclib::TcpLock()) = 0;
    virtual void OnHttpFailed(const HttpResult& result) REQUIRES(publiclib::TcpLock()) = 0;

protected:
    ~HttpListener() = default;
};

}  // namespace vexp2p
