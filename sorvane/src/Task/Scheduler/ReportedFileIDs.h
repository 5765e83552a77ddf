#pragma once

#include <set>
#include <string>
#include <vector>

namespace vexp2p {

// What the tracker has been told that a task holds.
class ReportedFileIDs {
public:
    using Set = std::set<std::string>;

    struct Difference {
        std::vector<std::string> added;
        std::vector<std::string> removed;

        bool IsEmpty() const { return added.empty() && removed.empty(); }
    };

    bool IsEmpty() const { return m_setReportedFileID.empty(); }

    // What the tracker must hear to know `held`.
    Difference DifferenceTo(const Set& held) const;

    // Call it once the report has gone out, not before.
    void SetReported(Set held) { m_setReportedFileID = std::move(held); }

private:
    Set m_setReportedFileID;
};

// Each text followed by ";".
std::string StringVector2String(const std::vector<std::string>& texts);

}  // namespace vexp2p
