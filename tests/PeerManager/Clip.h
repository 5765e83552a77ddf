#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Cache/VodCacheManager.h"
#include "Global/Types.h"
#include "protocol/PeerProtocol.h"

namespace peerbed {

inline constexpr const char* kKey = "video.with.a.long.enough.key.hd";

// A video's segments, and the ways to put them into a cache.
struct Clip {
    std::vector<std::string> segments;
    int blockSize = 8 * vexp2p::kPieceSize;

    // The playlist only: no sizes, no digests.
    void List(vexp2p::CacheManager& cache) const {
        std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXT-X-MEDIA-SEQUENCE:0\n";
        for (size_t i = 0; i < segments.size(); ++i) {
            text += "#EXTINF:5,\n" + std::to_string(i) + ".ts\n";
        }
        cache.UpdateTsList(vexp2p::M3U8::ParseM3U8(text + "#EXT-X-ENDLIST\n"));
    }

    vexp2p::_TSTORRENT Torrent(int sequence) const {
        const std::string_view bytes = segments.at(sequence);
        vexp2p::_TSTORRENT torrent{"1", sequence, Size(sequence), MD5::_MD5Hash(bytes), {}};
        for (size_t offset = 0; offset < bytes.size(); offset += blockSize) {
            const std::string_view block = bytes.substr(offset, blockSize);
            torrent.blocks.push_back({MD5::_MD5Hash(block), static_cast<int>(block.size())});
        }
        return torrent;
    }

    // The playlist and every torrent.
    void Describe(vexp2p::CacheManager& cache) const {
        List(cache);
        for (int sequence = 0; sequence < std::ssize(segments); ++sequence) {
            cache.SetTorrent({Torrent(sequence)});
        }
    }

    // As if from the CDN.
    void Store(vexp2p::CacheManager& cache, int sequence, size_t bytes = std::string::npos) const {
        cache.WriteData(sequence, Size(sequence), 0, std::string_view(segments.at(sequence)).substr(0, bytes),
                        vexp2p::DataSource::Http);
    }

    int Size(int sequence) const { return static_cast<int>(segments.at(sequence).size()); }

    // Without its head and key.
    PeerProtocol::DataRsp Reply(int sequence, int piece) const {
        const std::string bytes = segments.at(sequence).substr(piece * vexp2p::kPieceSize, vexp2p::kPieceSize);
        return {.sequence = sequence,
                .piece = piece,
                .fileSize = Size(sequence),
                .length = static_cast<int>(bytes.size()),
                .data = {bytes.begin(), bytes.end()}};
    }
};

}  // namespace peerbed
