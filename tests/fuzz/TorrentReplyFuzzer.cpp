// The body of a torrent reply. Whatever passes the checks must describe its segments exactly.
#include "Utils/Logger.h"
#include "ZKR/TorrentReply.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vexp2p::Logger::SetLogFunc([](const char*) { return 0; });
    const auto reply = vexp2p::ReadTorrentReply("k", {.body = {reinterpret_cast<const char*>(data), size}});
    for (const vexp2p::_TSTORRENT& torrent : reply.torrents) {
        if (reply.error != vexp2p::ZKRError::None || !AddsUp(torrent)) {
            __builtin_trap();
        }
    }
    return 0;
}
