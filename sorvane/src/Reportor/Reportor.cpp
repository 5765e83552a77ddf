#include "Reportor/Reportor.h"

#include <algorithm>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Http/CGIRequester.h"
#include "Utils/DNS.h"
#include "Utils/Logger.h"
#include "Utils/Utils.h"
#include "publiclib/Text.h"
#include "publiclib/Tick.h"

namespace vexp2p {
namespace {

constexpr int kSendTimeoutMs = 3000;
constexpr size_t kMaxIdentityLength = 1023;

// A table of the collector. Each of its reports carries all of these keys, whether the item sets them or not.
struct ReportTable {
    int bossId;
    long long collector;
    std::string_view defaults;  // "key=value", separated by spaces
};

constexpr ReportTable kQualityTable{
    3646, build::kQualityCollector,
    "playID= keyID= svrType=0 errCode=0 svrIP= svrPort=0 elapse=0 tryTimes=0 svrRetCode=0 domain= p2pkey="};

constexpr ReportTable kStatisticsTable{
    3647, build::kStatisticsCollector,
    "playID= keyID= elapse=0 watchTime=0 playableTime=0 http=0 p2p=0 upload=0 httpRepeated=0 p2pRepeated=0 "
    "httpSpeed=0 p2pSpeed=0 uploadSpeed=0 httpSpeedAvg=0 p2pSpeedAvg=0 uploadSpeedAvg=0 "
    "checkFailTimes=0 checkSuccTimes=0 checkFailed=0 nat=5 p2pFlag=0 "
    "nat0PeerNum=0 nat1PeerNum=0 nat2PeerNum=0 nat3PeerNum=0 nat4PeerNum=0 nat5PeerNum=0 "
    "nat0PunchCount=0 nat1PunchCount=0 nat2PunchCount=0 nat3PunchCount=0 nat4PunchCount=0 nat5PunchCount=0 "
    "nat0PunchOkCount=0 nat1PunchOkCount=0 nat2PunchOkCount=0 nat3PunchOkCount=0 nat4PunchOkCount=0 nat5PunchOkCount=0 "
    "nat0PunchElapse=0 nat1PunchElapse=0 nat2PunchElapse=0 nat3PunchElapse=0 nat4PunchElapse=0 nat5PunchElapse=0 "
    "punchCount=0 punchRelayCount=0 punchOkCount=0 bitmapReqCount=0 bitmapRspCount=0 "
    "dataReqCount=0 dataRspCount=0 dataRspElapse=0 qrySeedTimes=0 qrySeedOkTimes=0 "
    "connectedPeerNum=0 taskState=0 flowInterrupt=0 taskType=0"};

// Leaves alone what a query may hold and a value may mean literally; so "&", "+" and "%" are encoded.
std::string EncodeQueryValue(std::string_view value) {
    return Utils::PercentEncode(value, "-._~!$'()*,/:;=?@");
}

std::string Encoded(const GlobalInfo::Text& text) {
    return EncodeQueryValue(text.Get());
}

std::string IdentityQuery(const ReportTable& table, int serial, ReportStep step) {
    std::string query = publiclib::Format(
        "?BossId=%d&Pwd=%lld&osVer=%s&serial=%d&platform=%d&deviceModel=%s&appVer=%s&p2pVer=%s&guid=%s&kovo=%s&zeb=%s"
        "&clientTime=%lld&step=%d",
        table.bossId, table.collector, Encoded(GlobalInfo::OSVersion).c_str(), serial, GlobalInfo::Platform.load(),
        Encoded(GlobalInfo::DeviceModel).c_str(), Encoded(GlobalInfo::AppVersion).c_str(), GlobalInfo::P2PVersion,
        Encoded(GlobalInfo::GUID).c_str(), Encoded(GlobalInfo::Kovo).c_str(), Encoded(GlobalInfo::ZebOpenID).c_str(),
        static_cast<long long>(publiclib::Tick::GetWallTime()), static_cast<int>(step));
    if (query.size() > kMaxIdentityLength) {
        const size_t splitEscape = query.find('%', kMaxIdentityLength - 2);
        query.resize(std::min(kMaxIdentityLength, splitEscape));
    }
    return query;
}

_ReportItem WithDefaults(_ReportItem item, const ReportTable& table) {
    for (const std::string& pair : Utils::SpliteString(table.defaults, " ")) {
        const size_t equals = pair.find('=');
        item.pairs.try_emplace(pair.substr(0, equals), pair.substr(equals + 1));
    }
    return item;
}

_ReportItem QualityItem(Reportor::ServerType type) {
    _ReportItem item;
    item.SetKeyValue("svrType", static_cast<int>(type));
    return item;
}

_ReportItem ExchangeItem(Reportor::ServerType type, int tryTimes, publiclib::Endpoint server, int errCode,
                         int svrRetCode, const tagElapseStats& elapse) {
    _ReportItem item = QualityItem(type);
    item.SetKeyValue("step", static_cast<int>(item.step));
    item.SetKeyValue("tryTimes", tryTimes);
    item.SetKeyValue("svrIP", Dns::HostIpToString(server.ip));
    item.SetKeyValue("svrPort", server.port);
    item.SetKeyValue("errCode", errCode);
    item.SetKeyValue("svrRetCode", svrRetCode);
    item.SetKeyValue("dnsElapse", elapse.dnsElapse);
    item.SetKeyValue("connectElapse", elapse.connectElapse);
    item.SetKeyValue("firstRecvElapse", elapse.firstRecvElapse);
    item.SetKeyValue("totalRecvElapse", elapse.totalRecvElapse);
    return item;
}

}  // namespace

void _ReportItem::SetKeyValue(const std::string& key, std::string_view value) {
    pairs[key] = EncodeQueryValue(value);
}

void _ReportItem::SetKeyValue(const std::string& key, int64_t value) {
    pairs[key] = std::to_string(value);
}

std::string _ReportItem::ToString() const {
    std::string text;
    for (const auto& [key, value] : pairs) {
        text.append("&").append(key).append("=").append(value);
    }
    return text;
}

void Reportor::AddReportItem(_ReportItem item) {
    const std::optional<_ReportItem> dropped = m_queue.push_back_bounded(std::move(item), kMaxQueuedReports);
    m_thread.Signal();
    if (dropped) {
        LOG_WARN("report queue is full (%zu), drop the oldest report, step: %d", kMaxQueuedReports,
                 static_cast<int>(dropped->step));
    }
}

void Reportor::ReportVinfoError(std::string_view vid, std::string_view mformat, int errCode) {
    _ReportItem item = QualityItem(ServerType::VideoInfo);
    item.SetKeyValue("vid", vid);
    item.SetKeyValue("mformat", mformat);
    item.SetKeyValue("errCode", errCode);
    AddReportItem(std::move(item));
}

void Reportor::ReportDNSFailed(ServerType type, std::string_view domain) {
    _ReportItem item = QualityItem(type);
    item.SetKeyValue("domain", domain);
    AddReportItem(std::move(item));
}

void Reportor::ReportSvrQuality(ServerType type, int tryTimes, publiclib::Endpoint server, int errCode, int svrRetCode,
                                const tagElapseStats& elapse) {
    AddReportItem(ExchangeItem(type, tryTimes, server, errCode, svrRetCode, elapse));
}

void Reportor::ReportTaskQuality(ServerType type, const TaskQuality& quality) {
    _ReportItem item =
        ExchangeItem(type, quality.tryTimes, quality.server, quality.errCode, quality.svrRetCode, quality.elapse);
    item.SetKeyValue("keyID", quality.keyID);
    item.SetKeyValue("playID", quality.playID);
    item.SetKeyValue("taskType", static_cast<int>(quality.taskType));
    item.SetKeyValue("switchUrlTimes", quality.switchUrlTimes);
    item.SetKeyValue("svrErrorCode", quality.svrErrorCode);
    item.pairs["url"] = Utils::URLEncode(quality.url);  // the collector expects this encoding, and only once
    AddReportItem(std::move(item));
}

void Reportor::ReportThread() {
    LOG_INFO("report thread run");
    while (!m_thread.IsStop()) {
        if (const std::optional<_ReportItem> item = PopReportItem()) {
            publiclib::RunGuarded("report", [&] { ReportToBoss(*item); });
        } else {
            m_thread.Wait(publiclib::kInfinite);
        }
    }
    LOG_INFO("report thread exit !!!");
}

void Reportor::ReportToBoss(const _ReportItem& item) {
    const ReportTable& table = item.step == ReportStep::Quality ? kQualityTable : kStatisticsTable;
    const std::string url = GlobalConfig::BOSS_CGI.Get() + IdentityQuery(table, m_serial++, item.step) +
                            WithDefaults(item, table).ToString();
    // Only the request matters: the collector's answer is not read, and a lost report is not repeated.
    CGIRequester::GetCGIResult(url, 0, kSendTimeoutMs, [this] { return m_thread.IsStop(); });
}

}  // namespace vexp2p
