/*
 * Builds ffmpeg command lines as lists of arguments, for an encoder that writes a test picture as
 * an HLS playlist with segments and for a player that prints a digest per frame. `MakeClip` runs
 * the encoder and loads the segments it wrote; `DecodeFrames` runs the player and parses its
 * output. The command builders run nothing themselves.
 */
#include "tests/harness/Ffmpeg.h"

#include <filesystem>
#include <sstream>

#include "publiclib/Text.h"

namespace harness {
namespace {

using publiclib::Format;
using support::Command;

void Append(Command& command, const Command& more) {
    command.insert(command.end(), more.begin(), more.end());
}

// Splits at any run of whitespace, so an empty `%s` leaves no empty argument. A path with a space
// would be torn apart, which is why paths go through `Append`.
void AppendWords(Command& command, const std::string& line) {
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        command.push_back(word);
    }
}

}  // namespace

Command EncoderCommand(const std::string& directory, const ClipOptions& options, int liveWindow) {
    const int rate = options.kbitPerSecond;
    Command command;
    // `-re` slows the encoder to real time, so that a live playlist grows as a broadcast would.
    AppendWords(command, Format("ffmpeg -nostdin -v error %s -f lavfi -i testsrc2=size=160x120:rate=%d:duration=%d",
                                liveWindow > 0 ? "-re" : "", kFramesPerSecond, options.seconds));
    // A keyframe interval of one segment lets each segment start with a keyframe, where the HLS
    // muxer can cut. The hue tells variants apart: variant 2 is turned by 74 degrees.
    AppendWords(command, Format("-vf hue=h=%d -c:v libx264 -threads 1 -preset ultrafast -tune zerolatency -g %d",
                                options.variant * 37, options.segmentSeconds * kFramesPerSecond));
    // Equal minimum and maximum rates with a small buffer hold the bit rate constant. At 500
    // kbit/s the buffer is 100 kbit, a fifth of a second.
    AppendWords(command,
                Format("-b:v %dk -minrate %dk -maxrate %dk -bufsize %dk -nal-hrd cbr", rate, rate, rate, rate / 5));
    // A list size of 0 keeps all segments in the playlist. With `temp_file` a segment gets its
    // final name once it is whole, so a reader does not meet half of one.
    AppendWords(command, Format("-f hls -hls_time %d -hls_list_size %d -hls_flags temp_file", options.segmentSeconds,
                                liveWindow));
    Append(command, {"-hls_segment_filename", directory + "/seg%d.ts", directory + "/index.m3u8"});
    return command;
}

int64_t Clip::Size() const {
    int64_t size = 0;
    for (const std::string& segment : segments) {
        size += std::ssize(segment);
    }
    return size;
}

Clip MakeClip(const std::string& directory, const ClipOptions& options) {
    std::filesystem::create_directories(directory);
    support::Run(EncoderCommand(directory, options));
    Clip clip{directory + "/index.m3u8", {}};
    // The number of segments loaded so far is the index of the next file: seg0.ts, then seg1.ts,
    // up to the first that does not exist.
    for (std::string path;
         std::filesystem::exists(path = Format("%s/seg%zu.ts", directory.c_str(), clip.segments.size()));) {
        clip.segments.push_back(support::ReadFile(path));
    }
    return clip;
}

Command PlayerCommand(const std::string& source, const Command& inputOptions) {
    Command command{"ffmpeg", "-nostdin", "-v", "error", "-threads", "1"};
    Append(command, inputOptions);
    Append(command, {"-i", source});
    // Passthrough neither repeats nor drops frames to even out the rate, and flushing puts out
    // each frame's line at once.
    AppendWords(command, "-map 0:v -fps_mode passthrough -flush_packets 1 -f framemd5 -");
    return command;
}

std::vector<std::string> ParseFrames(const std::string& output) {
    std::vector<std::string> frames;
    std::istringstream lines(output);
    // A last line without a newline sets eof and is dropped, since its digest may be cut short.
    for (std::string line; std::getline(lines, line) && !lines.eof();) {
        if (!line.starts_with('#')) {
            // The digest is the last field, so "0, 0, 0, 1, 28800, ab12" gives "ab12" and the
            // timestamps do not count in a comparison.
            frames.push_back(line.substr(line.rfind(' ') + 1));
        }
    }
    return frames;
}

std::vector<std::string> DecodeFrames(const std::string& source, const Command& inputOptions) {
    return ParseFrames(support::Run(PlayerCommand(source, inputOptions)));
}

}  // namespace harness
