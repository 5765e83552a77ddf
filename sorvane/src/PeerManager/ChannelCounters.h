#pragma once

#include <cstdint>

namespace vexp2p {

// What download channels have sent and received since the last statistics report.
struct ChannelCounters {
    int64_t bitmapReqCount = 0;
    int64_t bitmapRspCount = 0;
    int64_t dataReqCount = 0;  // pieces, not datagrams
    int64_t dataRspCount = 0;
    int64_t dataRspElapse = 0;  // the reports carry it; nothing counts it

    void Add(const ChannelCounters& other) {
        bitmapReqCount += other.bitmapReqCount;
        bitmapRspCount += other.bitmapRspCount;
        dataReqCount += other.dataReqCount;
        dataRspCount += other.dataRspCount;
    }
};

}  // namespace vexp2p
