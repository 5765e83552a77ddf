#pragma once

#include "localProxy/src/localserver/handler/Family.h"
#include "localProxy/src/localserver/handler/Reply.h"

namespace localproxy {

// Waits for a segment's size, then streams its bytes as the engine gets them.
class SegmentReply final : public Reply {
public:
    SegmentReply(const Family& family, const Request& request, int taskId, std::string name, ByteRange range);

    Progress Fill(SendBuffer& out) override;
    void Abandon() override;

private:
    Progress Begin(SendBuffer& out);
    Progress Read(SendBuffer& out);
    Progress FailRead(SendBuffer& out, int error);
    Progress WriteNotFound(SendBuffer& out) const;
    void LogEmptyRead(int length, uint64_t now);

    const Family& m_family;
    const int m_taskId;
    const std::string m_name;
    ByteRange m_range;
    int64_t m_offset;
    bool m_headSent = false;
    uint64_t m_nextEmptyReadLog = 0;
};

}  // namespace localproxy
