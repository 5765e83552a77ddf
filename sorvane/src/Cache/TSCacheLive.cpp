#include "Cache/Crc16.h"
#include "Cache/TSCache.h"
#include "Utils/Logger.h"

namespace vexp2p {

TSCacheLive::TSCacheLive(std::string p2pKey, const M3U8::_ExtInf& entry)
    : TSCache(std::move(p2pKey), entry.sequence, entry, MakeTorrent(entry)) {}

TSCacheLive::TSCacheLive(int sequence) : TSCache({}, sequence, {}, {}) {
    SetRemoved();
}

bool TSCacheLive::CheckBlockData(int block, std::string_view bytes, const MD5::Digest& digest) const {
    const uint32_t crc = crc16_ccitt(bytes);
    if (crc != GetCheckCode(digest)) {
        LOG_ERROR("programID: %s, ts[%d].block[%d] check failed !!! crc16 = %u, m3u8 checkCode = %u", Key(), Sequence(),
                  block, crc, GetCheckCode(digest));
        return false;
    }
    LOG_INFO("programID: %s, ts[%d].block[%d] check ok", Key(), Sequence(), block);
    return true;
}

}  // namespace vexp2p
