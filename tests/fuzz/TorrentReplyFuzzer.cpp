// The body of a torrent reply. Whatever passes the checks must describe its segments exactly, and give a cache
// blocks that it can ask for and check.
#include "Utils/Logger.h"
#include "ZKR/TorrentReply.h"
#include "tests/PeerManager/Clip.h"

namespace {

bool AddsUp(const vexp2p::_TSTORRENT& torrent) {
    int64_t sum = 0;
    for (const auto& block : torrent.blocks) {
        if (block.size < 1) {
            return false;
        }
        sum += block.size;
    }
    return sum > 0 && sum == torrent.nFileSize;
}

// Whether the pieces that a cache wants of the segment are all of it. A peer then sends them, so that the blocks are
// judged.
bool CanBeFetched(vexp2p::_TSTORRENT torrent) {
    constexpr int kMaxSize = 256 * vexp2p::kPieceSize;
    const int size = torrent.nFileSize;
    vexp2p::VodCacheManager cache(peerbed::kKey);
    peerbed::Clip{{""}}.List(cache);
    torrent.index = 0;
    if (cache.SetTorrent({torrent}) != vexp2p::TorrentResult::Ok) {
        return false;
    }
    if (size > kMaxSize) {
        return true;
    }
    int wanted = 0;
    for (const auto& block : cache.GetUnfinishBlock(1)) {
        for (const int piece : block.pieces) {
            const int offset = piece * vexp2p::kPieceSize;
            const std::string bytes(std::min(size - offset, vexp2p::kPieceSize), 'a');
            wanted += cache.WriteData(0, size, offset, bytes, vexp2p::DataSource::Peer);
        }
    }
    // A block whose digest is all zeros cannot be checked, so no peer is asked for it.
    const MD5::Digest none{};
    const auto hasNoDigest = [&](const auto& block) { return block.digest == none; };
    return wanted == size || torrent.digest == none || std::ranges::any_of(torrent.blocks, hasNoDigest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vexp2p::Logger::SetLogFunc([](const char*) { return 0; });
    const auto reply = vexp2p::ReadTorrentReply("k", {.body = {reinterpret_cast<const char*>(data), size}});
    for (const vexp2p::_TSTORRENT& torrent : reply.torrents) {
        if (reply.error != vexp2p::ZKRError::None || !AddsUp(torrent) || !CanBeFetched(torrent)) {
            __builtin_trap();
        }
    }
    return 0;
}
