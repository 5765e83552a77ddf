#pragma once

#include <string>
#include <vector>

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
};

}  // namespace vexp2p
