#pragma once

#include <set>
#include <string>
#include <vector>

namespace vexp2p {

// What the tracker is known to hold of a task's file ids, and what the reports that it has not acknowledged may have
// changed of that, since it may have taken them all the same: the ids that they added it may hold, and those that they
// removed it may lack. A plain value.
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

    // What the tracker must hear to hold `held` and nothing else: whatever of it the tracker may lack, and whatever
    // else it may hold.
    Difference DifferenceTo(const Set& held) const;

    // What the tracker is known to hold, as after a login (nothing) or an acknowledgement.
    void SetReported(Set held) {
        m_setReportedFileID = std::move(held);
        m_mayHold.clear();
        m_mayLack.clear();
    }

    // A report of `change`, to make the tracker hold `held`, has been made. It may reach the tracker or not.
    void OnReported(Set held, const Difference& change);

    // The tracker has acknowledged the last report made.
    void OnAcknowledged() { SetReported(std::move(m_target)); }

private:
    Set m_setReportedFileID;
    Set m_mayHold;  // added by a report since the last acknowledgement
    Set m_mayLack;  // removed by a report since the last acknowledgement
    Set m_target;   // what the last report made was to make the tracker hold
};

// Each text followed by ";".
std::string StringVector2String(const std::vector<std::string>& texts);

}  // namespace vexp2p
