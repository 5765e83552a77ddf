// ffmpeg as the encoder and as the player.
#pragma once

#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace harness {

struct ClipOptions {
    int seconds = 12;
    int segmentSeconds = 2;
    int kbitPerSecond = 800;  // reached with filler, so a high rate is cheap to make
    int variant = 0;          // clips of different variants share no frame
};

inline constexpr int kFramesPerSecond = 10;

// The command that writes "index.m3u8" and "seg0.ts", "seg1.ts" ... into `directory`: at once as video on demand, or in
// real time as a live stream that lists its last `liveWindow` segments.
support::Command EncoderCommand(const std::string& directory, const ClipOptions& options, int liveWindow = 0);

// A video on demand, on disk.
struct Clip {
    std::string playlistPath;
    std::vector<std::string> segments;  // their bytes

    int64_t Size() const;  // of all segments
};

// Makes `directory` too.
Clip MakeClip(const std::string& directory, const ClipOptions& options = {});

// The command that plays a file or URL as fast as it comes and prints a digest of every frame. `inputOptions` stand
// before the input, for example {"-ss", "6"} to seek or {"-re"} to keep playback pace.
support::Command PlayerCommand(const std::string& source, const support::Command& inputOptions = {});

// The digests in a player's output, one for each frame.
std::vector<std::string> ParseFrames(const std::string& output);

// Plays to the end; throws when the player fails.
std::vector<std::string> DecodeFrames(const std::string& source, const support::Command& inputOptions = {});

}  // namespace harness
