#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace harness {

// A player that decodes nothing: it reads a playlist, on demand or live, from its first segment on and no faster than
// it would play it. Works on a thread of its own, in the network namespace of the thread that creates it.
class PacedPlayer {
public:
    struct Options {
        double bufferSeconds = 2;  // it asks for the next segment when no more than this is left to play
        double speed = 1;          // seconds of video for each real one
    };

    struct Progress {
        std::map<int, std::string> segments{};  // their bytes, by sequence number
        std::vector<std::string> failures{};    // a line for each failed request; it is asked again
        int stalls = 0;                         // segments, after the first, that came later than they were due
        double stalledSeconds = 0;
        double longestStallSeconds = 0;
        double longestFetchSeconds = 0;       // from a segment's request to its last byte, the first segment's left out
        std::map<int, double> lateSeconds{};  // of each segment that stalled, by sequence number
        bool hasEnded = false;                // it has read the last segment of a finished playlist

        std::vector<std::string> Bytes() const;  // in order, like a Clip's segments
    };

    // `url` names its host by address.
    PacedPlayer(std::string url, const Options& options);
    explicit PacedPlayer(std::string url) : PacedPlayer(std::move(url), Options()) {}
    // Waits for a request that is under way.
    ~PacedPlayer();

    Progress GetProgress() const;

    // These two are false at the limit.
    [[nodiscard]] bool WaitForSegments(size_t count, std::chrono::seconds limit = std::chrono::seconds(180)) const;
    [[nodiscard]] bool WaitForEnd(std::chrono::seconds limit = std::chrono::seconds(180)) const;

private:
    using Clock = std::chrono::steady_clock;

    void Run();
    bool PlaySegment(int sequence, const std::string& url, double seconds);
    std::optional<std::string> Fetch(const std::string& url);
    Clock::duration ToRealTime(double videoSeconds) const;
    // False when the player is to end.
    bool SleepUntil(Clock::time_point time);

    const std::string m_url;
    const Options m_options;
    std::optional<Clock::time_point> m_runsDry;  // when all that was read will have been played

    mutable std::mutex m_mutex;  // guards the two members below
    Progress m_progress;
    bool m_stopping = false;
    mutable std::condition_variable m_changed;

    std::thread m_thread;
};

}  // namespace harness
