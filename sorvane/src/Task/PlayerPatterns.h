// What the engine learns, once per process, from the order in which the player asks for segments.
#pragma once

#include <optional>

#include "Cache/SegmentName.h"

namespace vexp2p {

// As GlobalInfo::PlayTaskDownloadMode reports it.
enum class DownloadMode { OneAtATime = 1, Overlapping = 2 };

// Whether the player finishes a segment before it asks for the next. One per task.
class DownloadModeCheck {
public:
    // Answers the mode when `sequence` follows the last request; `isRead(n)` says whether n was read to its end.
    template <class IsRead>
    std::optional<DownloadMode> OnSizeRequest(int sequence, IsRead isRead) {
        const int previous = m_lastRequested;
        m_lastRequested = sequence;
        if (previous < 0 || sequence <= 0 || previous != sequence - 1) {
            return std::nullopt;
        }
        return isRead(previous) ? DownloadMode::OneAtATime : DownloadMode::Overlapping;
    }

private:
    int m_lastRequested = -1;
};

// Whether the player probes the first two segments before it jumps to its start time. The first three segments that
// it finishes decide, and the verdict goes into the settings. One for all tasks.
class PreDownloadCheck {
public:
    // The player has read the segment `name` to its end.
    void CheckPreDownloadType(const SegmentName& name);

private:
    int m_requestTimes = 1;
    int m_headSegmentsSeen = 0;
};

}  // namespace vexp2p
