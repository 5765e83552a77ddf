#include "PeerServer/ReportParts.h"

namespace vexp2p {
namespace {

using p2p_server::ReportResourceRequest;

// The ids from `begin` up to `end`, counting the removed ones first.
ReportResourceRequest PartOf(const ReportResourceRequest& report, size_t begin, size_t end) {
    const size_t removed = report.removed.size();
    ReportResourceRequest part{.version = report.version, .isFull = report.isFull && begin == 0};
    for (size_t i = begin; i < end; ++i) {
        if (i < removed) {
            part.removed.push_back(report.removed[i]);
        } else {
            part.added.push_back(report.added[i - removed]);
        }
    }
    return part;
}

}  // namespace

std::vector<ReportResourceRequest> SplitReport(const ReportResourceRequest& report, size_t maxBytes,
                                               const FrameMeasure& measure) {
    const auto fits = [&](const ReportResourceRequest& part) {
        const std::optional<size_t> size = measure(part);
        return size && *size <= maxBytes;
    };
    const size_t count = report.removed.size() + report.added.size();
    if (count < 2 || fits(report)) {
        return {report};
    }
    // A frame grows with every id, so the longest part that fits is found by doubling, then halving.
    std::vector<ReportResourceRequest> parts;
    for (size_t begin = 0; begin < count;) {
        size_t good = 1;
        size_t bad = count - begin + 1;
        for (size_t step = 2; step < bad; step *= 2) {
            if (!fits(PartOf(report, begin, begin + step))) {
                bad = step;
                break;
            }
            good = step;
        }
        while (bad - good > 1) {
            const size_t middle = good + (bad - good) / 2;
            (fits(PartOf(report, begin, begin + middle)) ? good : bad) = middle;
        }
        parts.push_back(PartOf(report, begin, begin + good));
        begin += good;
    }
    return parts;
}

}  // namespace vexp2p
