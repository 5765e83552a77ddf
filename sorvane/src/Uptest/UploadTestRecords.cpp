#include "Uptest/UploadTestRecords.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Utils/Logger.h"

namespace vexp2p {
namespace {

constexpr const char* kRecordFile = "uploadTest.dat";

std::string Describe(const UploadTestRecords::UploadTestInfo& record) {
    return publiclib::Format("speed:%d, localSaveTime:%" PRId64 ", localIp:%u", record.value, record.saveTime,
                             record.ip);
}

}  // namespace

void UploadTestRecords::LoadUploadTestInfo() {
    const std::string path = GlobalInfo::GetStatePath(kRecordFile);
    auto records = LoadResults<int32_t>(path);
    if (!records) {
        LOG_INFO("[UploadTest]fopen failed, szPsInfoPath: %s, errno:%d", path.c_str(), errno);
        return;
    }
    m_records = std::move(*records);
    for (const UploadTestInfo& record : m_records) {
        LOG_INFO("[UploadTest]%s", Describe(record).c_str());
    }
}

void UploadTestRecords::CheckUploadTestInfo(uint32_t publicIp) {
    if (const auto ours = FindResult(m_records, publicIp); ours != m_records.end()) {
        if (ours->IsOlderThan(GlobalConfig::UploadTestInterval)) {
            LOG_INFO("[UploadTest]upload test speed save expired, delete %s", Describe(*ours).c_str());
            m_records.erase(ours);
        } else {
            LOG_INFO("[UploadTest]upload test speed hit, %s", Describe(*ours).c_str());
            GlobalInfo::UploadTestMaxSpeed = ours->value;
        }
    }

    if (std::ssize(m_records) > std::max(GlobalConfig::UploadTestSaveNum.load(), 0)) {
        // The oldest goes, but the search ends once the current address's record is the oldest so far.
        auto candidate = m_records.begin();
        for (auto other = candidate; other != m_records.end() && candidate->ip != publicIp; ++other) {
            if (other->saveTime < candidate->saveTime) {
                candidate = other;
            }
        }
        LOG_INFO("[UploadTest]Upload Test num over 10, delete %s", Describe(*candidate).c_str());
        m_records.erase(candidate);
        SaveUploadTestInfo();
    }
}

void UploadTestRecords::Add(const UploadTestInfo& record) {
    m_records.push_back(record);
    SaveUploadTestInfo();
}

void UploadTestRecords::SaveUploadTestInfo() const {
    const std::string path = GlobalInfo::GetStatePath(kRecordFile);
    if (!SaveResults(path, m_records)) {
        LOG_INFO("[UploadTest]fopen failed, szPsInfoPath: %s, errno:%d", path.c_str(), errno);
        return;
    }
    for (const UploadTestInfo& record : m_records) {
        LOG_INFO("[UploadTest]%s", Describe(record).c_str());
    }
}

}  // namespace vexp2p
