#include "localProxy/src/localserver/handler/SegmentReply.h"

#include <cinttypes>

#include "localProxy/src/localserver/RetryDelay.h"
#include "localProxy/src/log/LogHelper.h"
#include "publiclib/Tick.h"
#include "sorvane.h"

// How most log lines name the request.
#define SEGMENT_FORMAT "tsfile:%s dataID:%d [%" PRId64 ", %" PRId64 "]"
#define SEGMENT_ARGUMENTS m_name.c_str(), m_taskId, m_range.start, m_range.end

namespace localproxy {

SegmentReply::SegmentReply(const Family& family, const Request& request, int taskId, std::string name, ByteRange range)
    : Reply(request),
      m_family(family),
      m_taskId(taskId),
      m_name(std::move(name)),
      m_range(range),
      m_offset(range.start) {}

Progress SegmentReply::Fill(SendBuffer& out) {
    if (!m_headSent) {
        if (const Progress progress = Begin(out); progress != Progress::More) {
            return progress;
        }
    }
    const Progress progress = Read(out);
    m_headSent = true;
    return progress;
}

void SegmentReply::Abandon() {
    PROXY_LOG_INFO("ts_handler_close task_id:%d, filename:%s \n", m_taskId, m_name.c_str());
    VEXP2P_CloseRequest(m_taskId, m_name.c_str());
}

Progress SegmentReply::Begin(SendBuffer& out) {
    const int size = VEXP2P_GetTsSize(m_taskId, m_name.c_str());
    if (size == VEXP2P_NOT_YET) {
        return Progress::Waiting;
    }
    if (size < 0) {
        PROXY_LOG_ERROR("ts_hanlder_poll VEXP2P_GetTsSize error, " SEGMENT_FORMAT " error:%d", SEGMENT_ARGUMENTS, size);
        return WriteNotFound(out);
    }
    PROXY_LOG_INFO("ts_hanlder_poll VEXP2P_GetTsSize task_id:%d, filename:%s, filesize:%d", m_taskId, m_name.c_str(),
                   size);
    return WriteHead(out, "video/MP2T", m_range, size);
}

Progress SegmentReply::Read(SendBuffer& out) {
    const uint64_t now = publiclib::Tick::GetUpTimeMS();
    const std::span<char> room = out.Room();
    // The range lies within a size that the engine gave as an int.
    const int length = static_cast<int>(std::min<int64_t>(std::ssize(room), m_range.end + 1 - m_offset));
    const int count = VEXP2P_ReadTsData(m_taskId, m_name.c_str(), static_cast<int>(m_offset), room.data(), length);
    if (count == VEXP2P_NOT_YET) {
        LogEmptyRead(length, now);
        return Progress::Waiting;
    }
    if (count < 0) {
        return FailRead(out, count);
    }

    out.Commit(count);
    m_offset += count;
    if (m_offset <= m_range.end) {
        return Progress::More;
    }
    PROXY_LOG_INFO("ts_hanlder_poll VEXP2P_ReadTsData Finish " SEGMENT_FORMAT ", nElapse: %d ms", SEGMENT_ARGUMENTS,
                   publiclib::Tick::ElapsedMS(now));
    return Progress::Complete;
}

Progress SegmentReply::FailRead(SendBuffer& out, int error) {
    if (error == VEXP2P_ERR_RANGE) {
        PROXY_LOG_ERROR("ts_hanlder_poll VEXP2P_ReadTsData TS not found! task_id:%d, filename:%s", m_taskId,
                        m_name.c_str());
    } else {
        PROXY_LOG_ERROR("ts_hanlder_poll VEXP2P_ReadTsData error, " SEGMENT_FORMAT " error:%d", SEGMENT_ARGUMENTS,
                        error);
    }
    if (m_headSent) {
        return Progress::Broken;
    }

    out.Clear();  // the success head is still ours to take back
    if (error == VEXP2P_ERR_RANGE) {
        return WriteRangeError(out, std::max(VEXP2P_GetTsSize(m_taskId, m_name.c_str()), 0));
    }
    return WriteNotFound(out);
}

Progress SegmentReply::WriteNotFound(SendBuffer& out) const {
    return WriteError(out, Status::NotFound,
                      publiclib::Format("TS not found! task_id:%d, filename:%s ", m_taskId, m_name.c_str()));
}

// A reply that keeps up with a download comes back empty every millisecond or so, too often for the host's log.
void SegmentReply::LogEmptyRead(int length, uint64_t now) {
    if (now < m_nextEmptyReadLog) {
        return;
    }
    m_nextEmptyReadLog = now + RetryDelay::kLongest.count();
    if (m_family.detailedTexts) {
        PROXY_LOG_INFO("ts_hanlder_poll VEXP2P_ReadTsData ret = 0, offset = %" PRId64
                       ", len: %d, tsfile: %s dataID: %d [%" PRId64 ", %" PRId64 "]",
                       m_offset, length, SEGMENT_ARGUMENTS);
    } else {
        PROXY_LOG_ERROR("ts_hanlder_poll VEXP2P_ReadTsData size = 0, " SEGMENT_FORMAT " error:%d", SEGMENT_ARGUMENTS,
                        VEXP2P_NOT_YET);
    }
}

}  // namespace localproxy
