#include "Task/Scheduler/ReportedFileIDs.h"

#include <algorithm>
#include <iterator>

namespace vexp2p {

ReportedFileIDs::Difference ReportedFileIDs::DifferenceTo(const Set& held) const {
    const Set& reported = m_setReportedFileID;
    Set mayHold = reported;
    mayHold.insert(m_unacknowledged.begin(), m_unacknowledged.end());
    Difference difference;
    std::set_difference(held.begin(), held.end(), reported.begin(), reported.end(),
                        std::back_inserter(difference.added));
    std::set_difference(mayHold.begin(), mayHold.end(), held.begin(), held.end(),
                        std::back_inserter(difference.removed));
    return difference;
}

void ReportedFileIDs::OnReported(Set held, const Difference& change) {
    m_unacknowledged.insert(change.added.begin(), change.added.end());
    m_target = std::move(held);
}

std::string StringVector2String(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        joined += text + ";";
    }
    return joined;
}

}  // namespace vexp2p
