#include "localProxy/src/localserver/handler/PlaylistReply.h"

#include <new>

#include "localProxy/src/log/LogHelper.h"
#include "publiclib/Tick.h"
#include "sorvane.h"

namespace localproxy {

PlaylistReply::PlaylistReply(const Family& family, const Request& request, int taskId, ByteRange range,
                             const void* connection)
    : Reply(request),
      m_family(family),
      m_taskId(taskId),
      m_connection(connection),
      m_range(range),
      m_capacity(family.firstPlaylistBuffer) {}

Progress PlaylistReply::Fill(SendBuffer& out) {
    if (!m_begun) {
        if (const Progress progress = Begin(out); progress != Progress::More) {
            return progress;
        }
    }
    const size_t count = std::min(out.Room().size(), static_cast<size_t>(m_range.Length()));
    out.Append({m_text.get() + m_range.start, count});
    m_range.start += static_cast<int64_t>(count);
    return m_range.Length() > 0 ? Progress::More : Progress::Complete;
}

void PlaylistReply::Abandon() {
    PROXY_LOG_INFO("m3u8_handler_close conn:%p %s", m_connection, m_family.playlistCloseLogEnd);
}

Progress PlaylistReply::Begin(SendBuffer& out) {
    const uint64_t since = publiclib::Tick::GetUpTimeMS();
    const int size = Fetch();
    if (size == VEXP2P_NOT_YET) {
        return Progress::Waiting;
    }
    if (size < 0) {
        PROXY_LOG_ERROR("m3u8_handler_poll GetM3U8 failed! task_id:%d error:%d.", m_taskId, size);
        return WriteError(out, Status::NotFound,
                          publiclib::Format("Get M3U8 failed! task_id:%d error:%d.", m_taskId, size));
    }
    PROXY_LOG_INFO("m3u8_handler_poll GetM3U8 success! task_id:%d filesize:%d, nElapse: %d ms.", m_taskId, size,
                   publiclib::Tick::ElapsedMS(since));
    m_begun = true;
    return WriteHead(out, "application/vnd.apple.mpegurl", m_range, size);
}

// The engine's answer, with the buffer doubled as often as it takes and the family allows.
int PlaylistReply::Fetch() {
    while (true) {
        if (!m_text) {
            m_text.reset(new (std::nothrow) char[m_capacity]);
        }
        if (!m_text) {
            return VEXP2P_NOT_YET;
        }
        const int size = VEXP2P_GetM3U8(m_taskId, m_text.get(), m_capacity);
        if (size != VEXP2P_ERR_TOO_SMALL || m_capacity >= m_family.largestPlaylistBuffer) {
            return size;
        }
        m_text.reset();
        m_capacity *= 2;
    }
}

}  // namespace localproxy
