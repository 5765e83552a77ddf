#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "protocol/TrackerProtocol.h"

namespace vexp2p {

// The largest datagram that crosses a path of 1,500 bytes whole: the IP and UDP headers take the rest. A larger one
// goes in fragments, and the loss of any of them loses it all.
inline constexpr size_t kMaxWholeDatagram = 1500 - 20 - 8;

// The frame's size in bytes, or nothing when it cannot be encoded.
using FrameMeasure = std::function<std::optional<size_t>(const p2p_server::ReportResourceRequest&)>;

// `report` itself when its frame is at most `maxBytes` long. Otherwise parts that each are a report in their own right,
// as long as `maxBytes` allows, which together say what it says: the removed ids first, then the added ones, each once
// and in their order; only the first part of a full report is full, so that the others add to it. An id too long
// for a part of its own still gets one.
std::vector<p2p_server::ReportResourceRequest> SplitReport(const p2p_server::ReportResourceRequest& report,
                                                           size_t maxBytes, const FrameMeasure& measure);

}  // namespace vexp2p
