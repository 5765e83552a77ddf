#include "Cache/BlockLayout.h"

#include <array>
#include <climits>

#include "publiclib/Numbers.h"

namespace vexp2p {
namespace {

using publiclib::kKiB;
using publiclib::kMiB;

struct BlockSizeRule {
    int largestFile;
    int blockSize;
};

constexpr std::array<BlockSizeRule, 6> kBlockSizes{{
    {2 * kMiB, 32 * kKiB},
    {20 * kMiB, 64 * kKiB},
    {200 * kMiB, 128 * kKiB},
    {500 * kMiB, 512 * kKiB},
    {1024 * kMiB, 1024 * kKiB},
    {INT_MAX, 2048 * kKiB},
}};

}  // namespace

BlockLayout BlockLayout::ForSize(int fileSize) {
    const auto fits = [fileSize](const BlockSizeRule& rule) { return fileSize <= rule.largestFile; };
    const int blockSize = std::find_if(kBlockSizes.begin(), kBlockSizes.end(), fits)->blockSize;
    return {fileSize, blockSize, (fileSize - 1) / blockSize + 1};
}

}  // namespace vexp2p
