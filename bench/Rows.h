// The rows of the benchmark table. Each sets up its own servers and engines, with the log off and, unless it says
// otherwise, default settings. Each throws when something goes wrong, a wrong byte included.
#pragma once

#include <string>

namespace bench {

struct Row {
    std::string what;
    std::string against;
    std::string target;
    std::string measured;
};

Row ServingThroughput();
Row StartDelay();
Row PeerCpu();
Row IdleCpu();

// These play in real time, for minutes, and measure nothing that a busy machine changes.
Row PeakMemory();
Row PeakMemoryWithStranger();
Row LongLiveList();
Row VodAudience();
Row LiveAudience();

}  // namespace bench
