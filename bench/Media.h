// Segments of exact sizes. The engine never looks inside one, so they are random bytes.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "tests/harness/Ffmpeg.h"
#include "tests/harness/Nginx.h"
#include "tests/harness/PacedPlayer.h"

namespace bench {

inline constexpr int kSegmentSeconds = 5;
inline constexpr const char* kPlaylist = "/index.m3u8";

constexpr int SegmentBytesAt(int kbitPerSecond) {
    return kbitPerSecond * 1000 / 8 * kSegmentSeconds;
}

// A video on demand, "seg0.ts", "seg1.ts" ... under kPlaylist.
struct Video {
    Video(int segmentCount, int segmentBytes);

    support::TempDir root;
    harness::Clip clip;
};

// A tagged live stream under kPlaylist that lists its last minute, and has been running for that long already.
class Broadcast {
public:
    explicit Broadcast(int segmentBytes);
    ~Broadcast();

    const std::string& Root() const { return m_root.Path(); }

private:
    void Publish(int sequence);

    const int m_segmentBytes;
    support::TempDir m_root;
    std::vector<std::string> m_entries;
    std::atomic<bool> m_stopping = false;
    std::thread m_thread;
};

// Throws unless each request succeeded with the bytes of its segment.
void CheckPlay(const harness::PacedPlayer::Progress& progress, int segmentBytes);

}  // namespace bench
