#include "testbed/Segments.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Cache/BlockLayout.h"

namespace testbed {

std::optional<std::string> ReadWholeFile(const std::string& path) {
    const std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return std::move(bytes).str();
}

std::optional<std::string> ReadSegment(const std::string& playlistPath, const std::string& uri) {
    return ReadWholeFile(std::filesystem::path(playlistPath).parent_path() / uri.substr(0, uri.find('?')));
}

std::vector<std::string_view> CutIntoBlocks(std::string_view segment, int blockSize) {
    if (blockSize <= 0 && !segment.empty()) {
        blockSize = vexp2p::BlockLayout::ForSize(static_cast<int>(segment.size())).BlockOffset(1);
    }
    std::vector<std::string_view> blocks;
    for (size_t offset = 0; offset < segment.size(); offset += blockSize) {
        blocks.push_back(segment.substr(offset, blockSize));
    }
    return blocks;
}

}  // namespace testbed
