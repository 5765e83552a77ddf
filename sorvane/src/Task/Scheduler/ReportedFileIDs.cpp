#include "Task/Scheduler/ReportedFileIDs.h"

#include <algorithm>
#include <iterator>

namespace vexp2p {

ReportedFileIDs::Difference ReportedFileIDs::DifferenceTo(const Set& held) const {
    const Set& reported = m_setReportedFileID;
    Set surelyHeld;
    std::set_difference(reported.begin(), reported.end(), m_mayLack.begin(), m_mayLack.end(),
                        std::inserter(surelyHeld, surelyHeld.end()));
    Set mayHold = reported;
    mayHold.insert(m_mayHold.begin(), m_mayHold.end());
    Difference difference;
    std::set_difference(held.begin(), held.end(), surelyHeld.begin(), surelyHeld.end(),
                        std::back_inserter(difference.added));
    std::set_difference(mayHold.begin(), mayHold.end(), held.begin(), held.end(),
                        std::back_inserter(difference.removed));
    return difference;
}

void ReportedFileIDs::OnReported(Set held, const Difference& change) {
    m_mayHold.insert(change.added.begin(), change.added.end());
    m_mayLack.insert(change.removed.begin(), change.removed.end());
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
