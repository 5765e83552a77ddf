// Turns the torrent server's reply into segment torrents. No sockets, no state; any thread.
#pragma once

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "Cache/Torrent.h"
#include "ZKR/ZKRGetter.h"

namespace vexp2p {

// A resource is cut into files of consecutive segments, and peers find each other by file id.
struct FILEID {
    std::string id;
    int segmentCount = 0;  // as the server gave it: any number
};

struct TorrentReply {
    ZKRError error = ZKRError::None;
    int serverError = 0;               // the reply's own code; 0 when it was not decoded
    std::vector<FILEID> files;         // of the whole resource; also with CheckFailed, if this list was sound
    std::vector<_TSTORRENT> torrents;  // of one file; empty after an error
};

// Decodes and checks the reply to a request for `p2pKey`, and logs what is wrong with it. An error of the fetch itself
// is passed on. In each torrent the digests are whole and the blocks add up to the size.
//
// Entries for positions from `listedCount` on are dropped unread, so that a reply costs memory only for the segments
// that it can serve; a reply that has entries, but none for a listed segment, is NotCovered.
TorrentReply ReadTorrentReply(std::string_view p2pKey, const ZKRResult& fetched,
                              int listedCount = std::numeric_limits<int>::max());

}  // namespace vexp2p
