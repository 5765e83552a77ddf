// Reads a CDN's HLS playlist and writes the live playlist for the player. Reentrant, and independent of the locale.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexp2p {

// Stands for "none" wherever a sequence number is expected; real ones are never negative.
inline constexpr int kNoSequence = -1;

// No duration, nor any sum of durations that the cache answers, exceeds this. So each converts to int, and a few such
// ints add up safely.
inline constexpr float kMaxSeconds = 1e7F;

constexpr float AddSeconds(float a, float b) {
    return std::min(a + b, kMaxSeconds);
}

namespace M3U8 {

struct _BlockInfo {
    int size = 0;
    uint32_t checkCode = 0;
};

// One entry. A size or check code of 0 means that the playlist gave none.
struct _ExtInf {
    std::string uri;  // as written
    std::string url;  // absolute; the playlist getter fills it in
    int sequence = kNoSequence;
    float duration = 0;  // seconds
    int size = 0;
    int bn = 0;
    uint32_t checkCode = 0;
    std::vector<_BlockInfo> blocks;
    bool discontinuity = false;  // one stands before this entry
};

enum class PlaylistType { None = 0, Event = 1, Vod = 2 };

struct M3u8Context {
    std::string text;
    int version = 3;
    int targetDuration = 0;  // seconds
    int mediaSequence = kNoSequence;
    int lastSequence = kNoSequence;
    int rangeStart = kNoSequence;  // the segments that the source still calls current
    int rangeEnd = kNoSequence;
    PlaylistType playlistType = PlaylistType::None;
    std::vector<_ExtInf> lsExtInf;
    bool allowCache = false;
    bool endList = false;
    bool discontinuity = false;  // one stands between two entries
};

// Never fails: what is not understood is skipped, so a text that is no playlist has no entries.
M3u8Context ParseM3U8(std::string_view text);

std::string BuildM3U8(const M3u8Context& context);

// `seconds` with that many digits after the point.
std::string FormatDuration(float seconds, int decimals);

}  // namespace M3U8
}  // namespace vexp2p
