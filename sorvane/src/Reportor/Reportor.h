#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Global/Types.h"
#include "Utils/ElapseStats.h"
#include "publiclib/Singleton.h"
#include "publiclib/Socket.h"
#include "publiclib/Thread.h"
#include "publiclib/squeue.h"

namespace vexp2p {

enum class ReportStep { Periodic = 0, Stop = 2, Quality = 3, StorageDevice = 5, TypeChange = 6 };

struct _ReportItem {
    ReportStep step = ReportStep::Quality;
    std::map<std::string, std::string> pairs;  // values as they stand in the query

    // Percent-encodes the bytes that cannot stand in a query value.
    void SetKeyValue(const std::string& key, std::string_view value);
    void SetKeyValue(const std::string& key, int64_t value);

    // "&key=value" for every pair, in key order.
    std::string ToString() const;
};

// Sends statistics to the report collector, one blocking GET at a time on a thread of its own (a GetInstance
// singleton). Any thread may report: that takes leaf locks only and never waits for the network.
class Reportor {
public:
    using tagElapseStats = vexp2p::tagElapseStats;

    // "Entry" is the configured server; the other is the one that takes the login, perhaps after a redirect.
    enum class ServerType {
        Config = 0,
        TrackerEntry = 1,
        Tracker = 2,
        PunchEntry = 3,
        Punch = 4,
        Stun = 5,
        Torrent = 7,
        Playlist = 8,
        Segment = 9,
        UrlSwitch = 10,
        VideoInfo = 11,
        UploadTest = 12,
    };

    // One exchange of a task with a CDN or torrent server.
    struct TaskQuality {
        std::string keyID{};
        std::string playID{};
        TaskType taskType = TaskType::Vod;
        int tryTimes = 0;
        int switchUrlTimes = 0;
        std::string url{};
        publiclib::Endpoint server{};
        int errCode = 0;
        int svrRetCode = 0;
        int svrErrorCode = 0;
        tagElapseStats elapse{};
    };

    // A silent collector must not let reports pile up for ever: beyond this many the oldest one goes.
    static constexpr size_t kMaxQueuedReports = 1000;

    void Start() { m_thread.Start(); }

    // Waits for the report in flight; those still queued are not sent until the next Start.
    void Stop() { m_thread.Join(); }

    void AddReportItem(_ReportItem item);

    void ReportVinfoError(std::string_view vid, std::string_view mformat, int errCode);
    void ReportDNSFailed(ServerType type, std::string_view domain);
    void ReportSvrQuality(ServerType type, int tryTimes, publiclib::Endpoint server, int errCode, int svrRetCode,
                          const tagElapseStats& elapse);
    void ReportTaskQuality(ServerType type, const TaskQuality& quality);

    // Takes the oldest queued item, as the thread does. A test that never calls Start reads the reports this way.
    std::optional<_ReportItem> PopReportItem() { return m_queue.pop_front(); }

private:
    void ReportThread();
    void ReportToBoss(const _ReportItem& item);

    publiclib::squeue<_ReportItem> m_queue;
    int m_serial = 0;  // reporter thread only
    publiclib::ThreadT<Reportor> m_thread{"dvx-report", this, &Reportor::ReportThread};
};

}  // namespace vexp2p
