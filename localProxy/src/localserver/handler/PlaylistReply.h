#pragma once

#include "localProxy/src/localserver/handler/Family.h"
#include "localProxy/src/localserver/handler/Reply.h"

namespace localproxy {

// Waits for a task's playlist, takes one copy of it and sends that.
class PlaylistReply final : public Reply {
public:
    PlaylistReply(const Family& family, const Request& request, int taskId, ByteRange range, const void* connection);

    Progress Fill(SendBuffer& out) override;
    void Abandon() override;

private:
    Progress Begin(SendBuffer& out);
    int Fetch();

    const Family& m_family;
    const int m_taskId;
    const void* const m_connection;
    ByteRange m_range;  // once the head is written: what is still to be sent
    int m_capacity;
    std::unique_ptr<char[]> m_text;
    bool m_begun = false;
};

}  // namespace localproxy
