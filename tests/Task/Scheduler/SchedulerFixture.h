// A scheduler with its real cache and sockets, whose ticks the test gives by hand.
#pragma once

#include <gmock/gmock.h>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Task/Scheduler/SchedulerFactory.h"
#include "Utils/Logger.h"
#include "tests/Http/HttpFixture.h"

namespace vexp2p {

// Segments numbered from 0, as a CDN serves them under any directory.
struct Clip {
    std::vector<std::string> segments;
    int seconds = 0;  // of each

    Clip(int count, int secondsEach, size_t size = 70'000) : seconds(secondsEach) {
        for (int i = 0; i < count; ++i) {
            segments.push_back(support::RandomBytes(size + i, i + 1));
        }
    }

    // The entries from `first` up to, not including, `end`.
    std::string Playlist(int first, int end, const std::string& uriPrefix = "") const {
        std::string text =
            publiclib::Format("#EXTM3U\n#EXT-X-TARGETDURATION:%d\n#EXT-X-MEDIA-SEQUENCE:%d\n", seconds, first);
        for (int i = first; i < end; ++i) {
            text += publiclib::Format("#EXTINF:%d.0,\n%s%d.ts\n", seconds, uriPrefix.c_str(), i);
        }
        return text;
    }

    // kNoSequence for the playlist.
    static int SequenceOf(const testbed::HttpRequest& request) {
        const std::string name = request.path.substr(request.path.rfind('/') + 1);
        return name.ends_with(".ts") ? std::stoi(name) : kNoSequence;
    }

    void Serve(testbed::HttpExchange& exchange) const {
        const int sequence = SequenceOf(exchange.request);
        exchange.Serve(sequence == kNoSequence ? Playlist(0, std::ssize(segments)) : segments.at(sequence));
    }
};

class SchedulerFixture : public support::HttpFixture {
protected:
    using Keys = std::map<std::string, std::string>;

    static constexpr const char* kKey = "4711.hd.hls";

    SchedulerFixture() {
        Logger::SetLogFunc(support::CaptureLog);
        GlobalConfig::RandomSampleInterval = 0;
        GlobalInfo::AppCallbackFunc.Set(&SchedulerFixture::OnEvent, this);
    }

    ~SchedulerFixture() override { Destroy(); }

    // Serves `clip`, except for the requests that `fault` says it has dealt with.
    void Serve(const Clip& clip, const std::function<bool(Exchange&, int sequence)>& fault = nullptr) {
        // Shared, since the server copies its handler for every request.
        m_server.SetHandler([shared = std::make_shared<const Clip>(clip), fault](Exchange& exchange) {
            if (!fault || !fault(exchange, Clip::SequenceOf(exchange.request))) {
                shared->Serve(exchange);
            }
        });
    }

    std::string Url(const std::string& directory = "a") const { return m_server.Url("/" + directory + "/index.m3u8"); }

    void Create(const TaskParams& params) {
        Destroy();
        m_cache = CreateCacheManager(params);
        m_scheduler = CreateScheduler(params, *m_cache);
    }

    void Create(TaskType type, const std::string& urls) { Create({7, type, kKey, urls}); }

    void Destroy() {
        const publiclib::Locker lock(publiclib::TimerLock());
        m_scheduler.reset();
    }

    // No tick comes by itself afterwards, however slowly the test runs.
    void Start() {
        m_scheduler->Start();
        Inside(&Insider::m_timer).AddEvent([this] { Inside(&Insider::m_timer).SetActive(false); });
        support::RunEvents();
        m_tick = 0;
    }

    void Start(TaskType type, const std::string& urls) {
        Create(type, urls);
        Start();
    }

    void Stop() {
        m_scheduler->Stop();
        support::RunEvents();
    }

    // The schedule's next ticks. The clock stays, so no request runs out of time.
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            const publiclib::Locker lock(publiclib::TimerLock());
            (*m_scheduler.*&Insider::OnSchedule)(m_tick++);
        }
        support::RunEvents();
    }

    // Up to and including the tick of that number.
    void TickThrough(int tick) { Tick(tick + 1 - m_tick); }

    // As the player's request does.
    void AskFor(int sequence) {
        m_scheduler->EmergencyDownloadTS(sequence);
        support::RunEvents();
    }

    CdnSource& Cdn() { return Inside(&Insider::m_cdn); }
    PeerSwarm& Swarm() { return *Inside(&Insider::m_swarm); }
    const TimeWindows& Windows() { return Inside(&Insider::m_windows); }
    bool IsDownloading() { return Cdn().Master().IsBusy() || Cdn().Slave().IsBusy(); }

    // Until there is a list and the downloaders have nothing more to do.
    [[nodiscard]] bool Settle() {
        return support::RunEventsUntil([&] { return m_cache->GetFigures().segmentCount > 0 && !IsDownloading(); });
    }

    [[nodiscard]] bool AwaitSegment(int sequence) {
        return support::RunEventsUntil(
            [&] { return m_cache->IsDownloadFinish(sequence) && !Cdn().IsDownloading(sequence); });
    }

    [[nodiscard]] bool AwaitRequest(const std::string& targetPart, int count = 1) {
        return support::RunEventsUntil([&] { return m_server.CountRequests(targetPart) >= count; });
    }

    [[nodiscard]] static bool AwaitLog(const std::string& part, int count = 1) {
        return support::RunEventsUntil([&] { return support::CountLogLines(part) >= count; });
    }

    // Reads the segment as the player does, which moves the reading position.
    testing::AssertionResult Plays(int sequence, const std::string& expected) {
        std::string bytes(expected.size() + 1, '\0');
        const int length = m_cache->ReadTsData(SegmentName(sequence), 0, bytes).result;
        bytes.resize(std::max(length, 0));
        return testing::AssertionResult(bytes == expected) << "segment " << sequence << " answered " << length;
    }

    int CountPieces(PieceState state) const {
        int count = 0;
        for (const SegmentStates& segment : m_cache->GetSegmentStates()) {
            count += std::count(segment.pieces.begin(), segment.pieces.end(), state);
        }
        return count;
    }

    // Every report of that step so far.
    std::vector<Keys> Reports(ReportStep step) {
        while (std::optional<_ReportItem> item = publiclib::GetInstance<Reportor>()->PopReportItem()) {
            m_reports[item->step].push_back(item->pairs);
        }
        return m_reports[step];
    }

    std::vector<Keys> QualityReports(Reportor::ServerType type) {
        std::vector<Keys> reports = Reports(ReportStep::Quality);
        std::erase_if(reports, [&](Keys& keys) { return keys["svrType"] != std::to_string(static_cast<int>(type)); });
        return reports;
    }

    static auto Has(const Keys& keys) { return testing::IsSupersetOf(keys); }

    std::unique_ptr<CacheManager> m_cache;
    std::unique_ptr<IScheduler> m_scheduler;
    std::vector<std::pair<int, std::string>> m_events;  // with their video ids

private:
    struct Insider : IScheduler {
        using IScheduler::m_cdn;
        using IScheduler::m_swarm;
        using IScheduler::m_timer;
        using IScheduler::m_windows;
        using IScheduler::OnSchedule;
    };

    template <class Member>
    Member& Inside(Member IScheduler::*member) {
        return *m_scheduler.*member;
    }

    static int OnEvent(void* self, int /*taskId*/, int msg, void* wParam, void* /*lParam*/) {
        static_cast<SchedulerFixture*>(self)->m_events.emplace_back(msg, static_cast<const char*>(wParam));
        return 0;
    }

    int m_tick = 0;
    std::map<ReportStep, std::vector<Keys>> m_reports;
};

}  // namespace vexp2p
