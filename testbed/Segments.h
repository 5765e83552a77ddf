// How the stand-ins that digest segments find them and cut them up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testbed {

std::optional<std::string> ReadWholeFile(const std::string& path);

// The file that a playlist's entry names, relative to the playlist and without its query.
std::optional<std::string> ReadSegment(const std::string& playlistPath, const std::string& uri);

// `blockSize` is a multiple of 1024, or 0 for what an engine chooses for a segment of that size.
std::vector<std::string_view> CutIntoBlocks(std::string_view segment, int blockSize);

}  // namespace testbed
