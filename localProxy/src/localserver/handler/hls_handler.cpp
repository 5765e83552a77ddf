#include "localProxy/src/localserver/handler/hls_handler.h"

#include <cinttypes>
#include <new>

#include "localProxy/src/localserver/handler/PlaylistReply.h"
#include "localProxy/src/localserver/handler/SegmentReply.h"
#include "localProxy/src/log/LogHelper.h"
#include "publiclib/Console.h"

namespace localproxy {
namespace {

// How much of a request is quoted in the log or back to the player.
constexpr size_t kMaxQuote = 127;
constexpr size_t kMaxPlaylistQuote = 126;

constexpr size_t kMaxSegmentName = 255;
constexpr size_t kSegmentContextBytes = 304;  // as the 500 body gives it, on every platform

const Family* FindFamily(std::string_view uri) {
    for (const Family& family : kFamilies) {
        if (publiclib::StartsWithNoCase(uri, family.prefix)) {
            return &family;
        }
    }
    return nullptr;
}

// The number behind the family's prefix, which here has to match in case too.
std::optional<int> TaskIdInPath(const Family& family, std::string_view uri) {
    if (!uri.starts_with(family.prefix)) {
        return std::nullopt;
    }
    const std::string_view number = uri.substr(family.prefix.size());
    const size_t firstDigit = number.starts_with('-') || number.starts_with('+') ? 1 : 0;
    if (number.find_first_of("0123456789") != firstDigit) {
        return std::nullopt;
    }
    return publiclib::ToInt(number);
}

bool IsPlaylist(std::string_view uri) {
    constexpr std::string_view kName = "/m3u8";
    const size_t position = uri.find(kName);
    return position != std::string_view::npos && position + kName.size() == uri.size();
}

std::unique_ptr<Reply> BadRequest(const Request& request, std::string_view culprit, size_t limit) {
    return std::make_unique<ErrorReply>(request, Status::BadRequest, culprit.substr(0, limit));
}

std::unique_ptr<Reply> OutOfMemory(const Request& request, const std::string& details, size_t bytes) {
    return std::make_unique<ErrorReply>(
        request, Status::InternalServerError,
        publiclib::Format("ts_handler_new alloc memory failed! %sbytes:%zu", details.c_str(), bytes));
}

std::unique_ptr<Reply> StartPlaylist(const Family& family, const Request& request, const void* connection) {
    PROXY_LOG_INFO("m3u8_handler_request conn:%p query:%s ", connection, request.uri.substr(0, kMaxQuote).c_str());
    const std::string_view id = QueryVariable(request.query, "id");
    if (id.empty()) {
        return BadRequest(request, request.query, kMaxPlaylistQuote);
    }
    const auto range = parse_range(request.range);
    if (!range) {
        return BadRequest(request, request.range.value_or(""), kMaxPlaylistQuote);
    }

    try {
        return std::make_unique<PlaylistReply>(family, request, publiclib::ToInt(id), *range, connection);
    } catch (const std::bad_alloc&) {
        return OutOfMemory(request, "", sizeof(PlaylistReply));
    }
}

std::unique_ptr<Reply> StartSegment(const Family& family, const Request& request, int taskId, const void* connection) {
    const std::string uri = request.uri.substr(0, kMaxQuote);
    PROXY_LOG_INFO("ts_handler_request conn:%p uri:%s ", connection, uri.c_str());
    // From the whole path: a name that is cut short could be another segment's.
    std::string name = request.uri.substr(request.uri.rfind('/') + 1, kMaxSegmentName);
    if (taskId < 1 || name.empty()) {
        PROXY_LOG_ERROR("Param Error!. Path:%s task_id:%d ", uri.c_str(), taskId);
        return BadRequest(request, uri, kMaxQuote);
    }
    const auto range = parse_range(request.range);
    if (!range) {
        return BadRequest(request, request.range.value_or(""), kMaxQuote);
    }
    PROXY_LOG_INFO("%s ts_handler_request task_id:%d, uri:%s, range[%" PRId64 ", %" PRId64 "]", family.logName, taskId,
                   uri.c_str(), range->start, range->end);

    try {
        return std::make_unique<SegmentReply>(family, request, taskId, std::move(name), *range);
    } catch (const std::bad_alloc&) {
        const std::string details = publiclib::Format("task_id:%d, uri:%s, ", taskId, uri.c_str());
        return OutOfMemory(request, family.detailedTexts ? details : "", kSegmentContextBytes);
    }
}

}  // namespace

std::unique_ptr<Reply> StartReply(const Request& request, const void* connection) {
    const Family* family = FindFamily(request.uri);
    if (family == nullptr) {
        publiclib::Print("handler not found! %s\n", request.uri.substr(0, kMaxQuote).c_str());
        return nullptr;
    }
    const std::optional<int> taskId = TaskIdInPath(*family, request.uri);
    if (!taskId) {
        return nullptr;
    }
    return IsPlaylist(request.uri) ? StartPlaylist(*family, request, connection)
                                   : StartSegment(*family, request, *taskId, connection);
}

}  // namespace localproxy
