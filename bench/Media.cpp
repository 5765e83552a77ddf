#include "bench/Media.h"

#include <filesystem>

#include "bench/Measure.h"
#include "publiclib/Text.h"
#include "testbed/LiveTagger.h"

namespace bench {
namespace {

using publiclib::Format;

constexpr int kLiveWindow = 60 / kSegmentSeconds;

std::string SegmentAt(int sequence, int bytes) {
    return support::RandomBytes(bytes, sequence + 1);
}

std::string Header(int firstSequence) {
    return Format("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:%d\n#EXT-X-MEDIA-SEQUENCE:%d\n", kSegmentSeconds,
                  firstSequence);
}

// Answers its playlist entry.
std::string WriteSegment(const support::TempDir& root, int sequence, const std::string& bytes) {
    const std::string name = Format("seg%d.ts", sequence);
    support::WriteFile(root / name, bytes);
    return Format("#EXTINF:%d.000,\n%s\n", kSegmentSeconds, name.c_str());
}

}  // namespace

Video::Video(int segmentCount, int segmentBytes) : clip{root.Path() + kPlaylist, {}} {
    std::string playlist = Header(0);
    for (int sequence = 0; sequence < segmentCount; ++sequence) {
        playlist += WriteSegment(root, sequence, clip.segments.emplace_back(SegmentAt(sequence, segmentBytes)));
    }
    support::WriteFile(clip.playlistPath, playlist + "#EXT-X-ENDLIST\n");
}

Broadcast::Broadcast(int segmentBytes) : m_segmentBytes(segmentBytes) {
    for (int sequence = 0; sequence < kLiveWindow; ++sequence) {
        Publish(sequence);
    }
    m_thread = std::thread([this] {
        auto due = std::chrono::steady_clock::now();
        for (int sequence = kLiveWindow; !m_stopping; ++sequence) {
            std::this_thread::sleep_until(due += std::chrono::seconds(kSegmentSeconds));
            Publish(sequence);
        }
    });
}

Broadcast::~Broadcast() {
    m_stopping = true;
    m_thread.join();
}

void Broadcast::Publish(int sequence) {
    const std::string bytes = SegmentAt(sequence, m_segmentBytes);
    m_entries.push_back(testbed::SegmentTags(bytes) + WriteSegment(m_root, sequence, bytes));
    const int first = std::max(sequence + 1 - kLiveWindow, 0);
    std::string playlist = Header(first);
    for (int listed = first; listed <= sequence; ++listed) {
        playlist += m_entries[listed];
    }
    support::WriteFile(m_root / "next", playlist);
    std::filesystem::rename(m_root / "next", Root() + kPlaylist);
}

void CheckPlay(const harness::PacedPlayer::Progress& progress, int segmentBytes) {
    Require(progress.failures.empty(), "a request failed: " + (progress.failures.empty() ? "" : progress.failures[0]));
    for (const auto& [sequence, bytes] : progress.segments) {
        Require(bytes == SegmentAt(sequence, segmentBytes), Format("segment %d has wrong bytes", sequence));
    }
}

}  // namespace bench
