#include "Cache/Torrent.h"

#include <algorithm>
#include <cstring>

#include "Global/Types.h"

namespace vexp2p {
namespace {

MD5::Digest ToDigest(uint32_t checkCode) {
    MD5::Digest digest{};
    std::memcpy(digest.data(), &checkCode, sizeof checkCode);
    return digest;
}

bool BlocksAreUniform(const std::vector<_TSTORRENT::BLOCKINFO>& blocks) {
    const int size = blocks.front().size;
    return std::all_of(blocks.begin(), blocks.end() - 1,
                       [size](const auto& block) { return block.size == size && size % kPieceSize == 0; });
}

}  // namespace

uint32_t GetCheckCode(const MD5::Digest& digest) {
    uint32_t checkCode = 0;
    std::memcpy(&checkCode, digest.data(), sizeof checkCode);
    return checkCode;
}

_TSTORRENT MakeTorrent(const M3U8::_ExtInf& entry) {
    _TSTORRENT torrent;
    torrent.nFileSize = entry.size;
    torrent.digest = ToDigest(entry.checkCode);
    for (const M3U8::_BlockInfo& block : entry.blocks) {
        torrent.blocks.push_back({ToDigest(block.checkCode), block.size});
    }
    return torrent;
}

bool BlocksCoverFile(const _TSTORRENT& torrent) {
    int64_t total = 0;
    for (const auto& block : torrent.blocks) {
        if (block.size < 1) {
            return false;
        }
        total += block.size;
    }
    return total > 0 && total == torrent.nFileSize;
}

_TSTORRENT WithUsableBlocks(_TSTORRENT torrent) {
    if (!BlocksCoverFile(torrent) || !BlocksAreUniform(torrent.blocks)) {
        torrent.blocks = {{torrent.digest, torrent.nFileSize}};
    }
    return torrent;
}

}  // namespace vexp2p
