#include "Stun/StunHelper.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Reportor/Reportor.h"
#include "Utils/Logger.h"
#include "Utils/Resolution.h"
#include "publiclib/Numbers.h"

namespace vexp2p {
namespace {

using publiclib::GetInstance;
using publiclib::Tick;
using stun::NatTestResult;

constexpr const char* kRecordFile = "stun.dat";
constexpr int kErrorStunFailed = 0x10401;

const char* Describe(NatTestResult result) {
    switch (result) {
        case NatTestResult::Open:
            return "[Stun] NAT类型为0";
        case NatTestResult::FullCone:
            return "[Stun] NAT类型为1, 只要从源端口发出个数据包,任何ip/port都可以往这个port发送数据";
        case NatTestResult::RestrictedCone:
            return "[Stun] NAT类型为2, 只有往某ip发送过数据包,从该ip来的数据包才能通过(不限制端口)";
        case NatTestResult::PortRestrictedCone:
            return "[Stun] NAT类型为3, 只有往某ip发送过数据包,从该ip/某port来的数据包才能通过(限制端口)";
        case NatTestResult::Symmetric:
            return "[Stun] NAT类型为4, 只有往某ip发送过数据包,从该ip/某port来的数据包才能通过(限制端口),"
                   "对不同的ip/port启用不同的源端口";
        case NatTestResult::Failure:
            return "[Stun] Some stun error detetecting NAT type, 本地无法绑定制定的端口和ip地址";
        case NatTestResult::Blocked:
            return "[Stun] Blocked or could not reach STUN server, 无法连接到server";
        default:
            return "[Stun] NAT类型未知";
    }
}

std::string Describe(const SavedResult<uint8_t>& record) {
    return publiclib::Format("natType:%u, localSaveTime:%" PRId64 ", localIp:%u", record.value, record.saveTime,
                             record.ip);
}

// At least a second, whatever the settings say, so that a failing test cannot spin.
int GetPauseSeconds(int tries) {
    constexpr int64_t kLongest = INT32_MAX / publiclib::kMsPerSecond;
    const int64_t seconds =
        std::min<int64_t>(int64_t{tries} * GlobalConfig::StunInterval, GlobalConfig::StunMaxInterval);
    return static_cast<int>(std::clamp<int64_t>(seconds, 1, kLongest));
}

}  // namespace

void StunHelper::SetListener(std::function<void()> onStunOK) {
    const publiclib::LeafLocker lock(m_listenerMutex);
    m_listener = std::move(onStunOK);
}

void StunHelper::StunThread() {
    LOG_INFO("[Stun] Stun thread start !!!");
    LoadNatInfo();
    const uint32_t publicIp = GlobalInfo::UdpRealIP;
    CheckNatInfo(publicIp);
    TestUntilKnown(publicIp);
    LOG_INFO("[Stun] Stun thread exit !!!");
}

void StunHelper::TestUntilKnown(uint32_t publicIp) {
    for (int tries = 1; !m_thread.IsStop(); ++tries) {
        if (const eNatType known = GlobalInfo::NatType; known != eNatType::Unknown) {
            LOG_INFO("[Stun] Stun is done before, nat is %d, exit thread.", static_cast<int>(known));
            return;
        }

        publiclib::Endpoint server;
        tagElapseStats elapse;
        const NatTestResult result = Stun(server, elapse);
        const eNatType type = stun::ToNatType(result);
        const bool found = type != eNatType::Unknown;
        GetInstance<Reportor>()->ReportSvrQuality(Reportor::ServerType::Stun, tries, server,
                                                  found ? 0 : kErrorStunFailed, static_cast<int>(result), elapse);
        if (found) {
            GlobalInfo::NatType = type;
            NotifyListener();
            const NatInfo& record =
                m_records.emplace_back(NatInfo{static_cast<uint8_t>(type), Tick::GetWallTime(), publicIp});
            LOG_INFO("[Stun] Stun succeess, nat: %u, localip: %u, localSaveTime: %" PRId64, record.value, record.ip,
                     record.saveTime);
            SaveNatInfo();
            return;
        }

        const int pause = GetPauseSeconds(tries);
        LOG_INFO("[Stun] Stun failed, wait %d sec and try again.", pause);
        m_thread.Wait(pause * publiclib::kMsPerSecond);
    }
}

NatTestResult StunHelper::Stun(publiclib::Endpoint& server, tagElapseStats& elapse) {
    const uint64_t start = Tick::GetUpTimeMS();
    const auto [ip, dnsElapse] = Resolution::Of(GlobalConfig::StunServerHost.Get());
    elapse.dnsElapse = dnsElapse;

    server = {ip.value_or(0), GlobalConfig::StunServerPort};
    const NatTestResult result = ip ? stun::stunNatType(server) : NatTestResult::Blocked;
    elapse.totalRecvElapse = Tick::ElapsedMS(start);
    LOG_INFO("%s", Describe(result));
    return result;
}

void StunHelper::NotifyListener() {
    publiclib::LeafLocker lock(m_listenerMutex);
    const std::function<void()> listener = m_listener;
    lock.unlock();
    if (listener) {
        listener();
    }
}

void StunHelper::LoadNatInfo() {
    const std::string path = GlobalInfo::GetStatePath(kRecordFile);
    auto records = LoadResults<uint8_t>(path);
    if (!records) {
        LOG_INFO("[Stun] fopen failed, szPsInfoPath: %s, errno:%d", path.c_str(), errno);
        return;
    }
    m_records = std::move(*records);
    std::erase_if(m_records, [](const NatInfo& record) { return eNatType{record.value} >= eNatType::Unknown; });
    for (const NatInfo& record : m_records) {
        LOG_INFO("[Stun] %s", Describe(record).c_str());
    }
}

void StunHelper::SaveNatInfo() {
    const std::string path = GlobalInfo::GetStatePath(kRecordFile);
    if (!SaveResults(path, m_records)) {
        LOG_INFO("[Stun] fopen failed, szPsInfoPath: %s, errno:%d", path.c_str(), errno);
        return;
    }
    for (const NatInfo& record : m_records) {
        LOG_INFO("[Stun] %s", Describe(record).c_str());
    }
}

void StunHelper::CheckNatInfo(uint32_t publicIp) {
    const auto ours = FindResult(m_records, publicIp);
    if (ours != m_records.end() && ours->IsOlderThan(GlobalConfig::StunUpdateInterval)) {
        LOG_INFO("[Stun] natType save expired, delete %s", Describe(*ours).c_str());
        m_records.erase(ours);
    } else if (ours != m_records.end()) {
        LOG_INFO("[Stun] natType hit, %s", Describe(*ours).c_str());
        GlobalInfo::NatType = eNatType{ours->value};
    }

    if (std::ssize(m_records) > std::max(GlobalConfig::NatTypeSaveNum.load(), 0)) {
        const auto oldest =
            std::min_element(m_records.begin(), m_records.end(),
                             [](const NatInfo& a, const NatInfo& b) { return a.saveTime < b.saveTime; });
        LOG_INFO("[Stun] natType num over 10, delete %s", Describe(*oldest).c_str());
        m_records.erase(oldest);
        SaveNatInfo();
    }
}

}  // namespace vexp2p
