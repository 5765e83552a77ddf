#pragma once

#include <set>
#include <string>
#include <vector>

namespace vexp2p {

// What the tracker is known to hold of a task's file ids, and what it may hold besides: the ids of reports that it
// has not acknowledged, which it may have taken all the same. A plain value.
class ReportedFileIDs {
public:
    using Set = std::set<std::string>;

    struct Difference {
        std::vector<std::string> added;
        std::vector<std::string> removed;

        bool IsEmpty() const { return added.empty() && removed.empty(); }
    };

    // The tracker is known to hold none of ours.
    bool IsEmpty() const { return m_setReportedFileID.empty(); }

    // What the tracker must hear to hold `held` and nothing else: what it is not known to hold, and whatever it may.
    Difference DifferenceTo(const Set& held) const;

    // What the tracker is known to hold, as after a login (nothing) or an acknowledgement.
    void SetReported(Set held) {
        m_setReportedFileID = std::move(held);
        m_unacknowledged.clear();
    }

    // A report of `change`, to make the tracker hold `held`, has been made. It may reach the tracker or not.
    void OnReported(Set held, const Difference& change);

    // The tracker has acknowledged the last report made.
    void OnAcknowledged() { SetReported(std::move(m_target)); }

private:
    Set m_setReportedFileID;
    Set m_unacknowledged;  // added by a report since the last acknowledgement
    Set m_target;          // what the last report made was to make the tracker hold
};

// Each text followed by ";".
std::string StringVector2String(const std::vector<std::string>& texts);

}  // namespace vexp2p
