#pragma once

#include "Cache/Torrent.h"

namespace vexp2p {

// Why a torrent fetch failed, as quality reports give it. The cache adds codes for torrents that it refuses.
enum class ZKRError {
    None = 0,
    EmptyKey = 0x10800,
    DnsFailed = 0x10801,
    NoSocket = 0x10802,
    ConnectNotStarted = 0x10803,
    ConnectFailed = 0x10804,
    SendFailed = 0x10805,
    RecvFailed = 0x10808,
    ClosedByServer = 0x10809,
    SocketError = 0x1080A,
    EncodeFailed = 0x1080B,
    DecodeFailed = 0x1080C,
    Exception = 0x1080E,
    Refused = 0x1080F,
    WrongCommand = 0x10810,
    WrongResource = 0x10811,
    CheckFailed = static_cast<int>(TorrentResult::Malformed),
    ClosedLocally = 0x10815,
    NotCovered = static_cast<int>(TorrentResult::NotCovered),  // every entry is for a segment that is not listed
};

}  // namespace vexp2p
