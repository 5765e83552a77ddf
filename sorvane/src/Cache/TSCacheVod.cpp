#include "Cache/TSCache.h"
#include "Utils/Logger.h"
#include "Utils/MD5.h"

namespace vexp2p {
namespace {

// A playlist's check codes are no MD5 digests. Taken for such they would fail every check, and the real torrent would
// never be asked for.
_TSTORRENT WithoutDigests(_TSTORRENT torrent) {
    torrent.digest = kNoDigest;
    for (auto& block : torrent.blocks) {
        block.digest = kNoDigest;
    }
    return torrent;
}

}  // namespace

TSCacheVod::TSCacheVod(std::string p2pKey, int sequence, const M3U8::_ExtInf& entry)
    : TSCache(std::move(p2pKey), sequence, entry, WithoutDigests(MakeTorrent(entry))) {}

bool TSCacheVod::CheckBlockData(int block, std::string_view bytes, const MD5::Digest& digest) const {
    if (MD5::_MD5Hash(bytes) != digest) {
        LOG_ERROR("P2PKey: %s, ts[%d].block[%d] MD5 check failed !!!", Key(), Sequence(), block);
        return false;
    }
    return true;
}

}  // namespace vexp2p
