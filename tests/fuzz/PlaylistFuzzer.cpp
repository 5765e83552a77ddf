// The input is a run of playlists, separated by NUL bytes. Each goes into both kinds of cache, which are then used as a
// scheduler, a lying peer and a player would.
#include <array>
#include <cstdlib>

#include "Cache/LiveCacheManager.h"
#include "Cache/VodCacheManager.h"
#include "Global/Types.h"
#include "Utils/Utils.h"

namespace {

using namespace vexp2p;

// Larger segments are listed but not downloaded, which keeps a run short.
constexpr int kLargestDownload = 64 * kPieceSize;
constexpr int kSegmentsPerRound = 4;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void Download(CacheManager& cache, const SegmentInfo& segment) {
    const int size = segment.fileSize > 0 ? segment.fileSize : 3 * kPieceSize + 1;
    if (size > kLargestDownload) {
        return;
    }
    const SegmentName name(segment.sequence);
    const std::string file(size, 'x');
    std::string played(size, '\0');
    cache.SetTsSize(segment.sequence, size);

    // Zeros have the CRC 0, which is no check code, so no playlist can make them pass.
    cache.WriteData(segment.sequence, size, 0, played, DataSource::Peer);
    Require(cache.ReadTsData(name, 0, played).result == 0);

    Require(cache.GetFirstHttpRange(segment.sequence) == ByteRange{0, size - 1});
    cache.WriteData(segment.sequence, size, 0, file, DataSource::Http);
    Require(cache.ReadTsData(name, 0, played).result == size && played == file);
}

void Use(CacheManager& cache, const M3U8::M3u8Context& context) {
    cache.UpdateTsList(context);
    const std::vector<SegmentInfo> segments = cache.GetUnfinishedCache(kSegmentsPerRound);
    if (!segments.empty() && segments.front().fileSize <= kLargestDownload) {
        cache.GetUnfinishBlock(1);
    }
    for (const SegmentInfo& segment : segments) {
        Download(cache, segment);
    }

    std::array<char, 4096> buffer{};
    cache.GetM3U8(buffer);
    cache.GetM3U8PartTs(1, 2, buffer);
    cache.GetM3U8PartHeadTs(1, 2, buffer);
    cache.ReadData(buffer);
    cache.GetClipBitmapInfo(cache.GetFigures().lastFinishedSequence, kSegmentsPerRound);
    cache.SetDownloadSequenceID(cache.GetSequenceIDByTime(1), false);
    const CacheFigures figures = cache.GetFigures();
    Require(figures.playableTime >= 0 && figures.playableTime <= kMaxSeconds);
    Require(figures.bufferTime >= 0 && figures.codeRate >= 0);
    cache.ReleaseMemory(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VodCacheManager vod("key");
    LiveCacheManager live("key");
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const std::string& text : Utils::SpliteString(input, std::string_view("\0", 1))) {
        const M3U8::M3u8Context context = M3U8::ParseM3U8(text);
        Use(vod, context);
        Use(live, context);
    }
    return 0;
}
