#pragma once

#include <vector>

#include "Utils/SavedResults.h"

namespace vexp2p {

// The upload speeds measured at each public address, kept in "uploadTest.dat". No lock of its own.
class UploadTestRecords {
public:
    using UploadTestInfo = SavedResult<int32_t>;

    // Replaces the records with the file's, when there is one.
    void LoadUploadTestInfo();

    // Takes GlobalInfo::UploadTestMaxSpeed from a fresh record of `publicIp`, forgets a stale one, and drops one record
    // when there are too many.
    void CheckUploadTestInfo(uint32_t publicIp);

    void Add(const UploadTestInfo& record);

private:
    void SaveUploadTestInfo() const;

    std::vector<UploadTestInfo> m_records;
};

}  // namespace vexp2p
