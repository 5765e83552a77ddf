#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Cache/M3U8.h"
#include "Utils/MD5.h"

namespace vexp2p {

// What one segment must look like. A VOD digest is an MD5; a live one is a CRC-16 in the first 32-bit word. A digest
// of all zeros means that there is none.
struct _TSTORRENT {
    struct BLOCKINFO {
        MD5::Digest digest{};
        int size = 0;

        bool operator==(const BLOCKINFO&) const = default;
    };

    std::string name;  // the file id under which the tracker knows the segment
    int index = -1;    // the segment's position in the playlist, from 0
    int nFileSize = 0;
    MD5::Digest digest{};
    std::vector<BLOCKINFO> blocks;

    bool operator==(const _TSTORRENT&) const = default;
};

// The failures are codes of the torrent fetch, and are reported as such.
enum class TorrentResult {
    Ok = 0,
    Empty = 0x10812,
    SizeMismatch = 0x10813,
    Malformed = 0x10814,
    NotCovered = 0x10816,  // the segment asked for is still without a torrent
};

inline constexpr MD5::Digest kNoDigest{};

// The first 32-bit word of a digest.
uint32_t GetCheckCode(const MD5::Digest& digest);

// The sizes and check codes that a playlist gives for one entry.
_TSTORRENT MakeTorrent(const M3U8::_ExtInf& entry);

// Whether there are blocks, none of them empty, and they add up to the file size.
bool BlocksCoverFile(const _TSTORRENT& torrent);

// Pieces and block numbers only work for blocks that cover the file and, but for the last, are all the same whole
// number of pieces long. Any other list is replaced by a single block with the digest of the file.
_TSTORRENT WithUsableBlocks(_TSTORRENT torrent);

}  // namespace vexp2p
