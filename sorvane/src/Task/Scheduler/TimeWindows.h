#pragma once

#include <cstdint>
#include <deque>

namespace vexp2p {

// The two bounds, in seconds of playable media, that share a task's work between CDN and peers. At or below the
// emergency time the CDN catches up; above the safe-play time peers work alone; between them is mix time.
//
// The bounds shrink while both sources keep ahead of the media's code rate, and go back to their maxima when the CDN
// does not. Speeds and code rates are bytes per second.
class TimeWindows {
public:
    struct Bound {
        int start = 0;
        int min = 0;
        int max = 0;
        int step = 0;
    };

    struct Limits {
        Bound emergency{};
        Bound safePlay{};
        int fastDownloadsPerStep = 0;

        // The settings as they are now.
        static Limits Vod();
        static Limits Live();
    };

    // `limits` is asked at every use, since settings change while a task runs.
    explicit TimeWindows(Limits (*limits)());

    // Back to the start values, with nothing measured.
    void Reset() { *this = TimeWindows(m_limits); }

    int EmergencyTime() const { return m_emergencyTime; }
    int SafePlayTime() const { return m_safePlayTime; }
    bool IsEmergency(int64_t remainTime) const { return remainTime <= m_emergencyTime; }
    bool IsMixTime(int64_t remainTime) const { return !IsEmergency(remainTime) && remainTime <= m_safePlayTime; }

    int LastHttpSpeed() const { return m_nLastHttpSpeed; }
    int AverageP2PSpeed() const;

    void Widen();
    void OnHttpFailed();
    // A download below MinCalDownloadSize says nothing about the CDN and is ignored.
    void OnHttpComplete(int64_t bytes, int speed, int codeRate);

    // One tick's adaptation. True when the peers' speed earned a step of its own.
    bool AdjustEmergencyTime(int p2pSpeed, int codeRate);

private:
    static constexpr int kP2PSamples = 5;

    void Shrink();
    bool IsSafeP2PSpeed(int p2pSpeed, int codeRate);

    Limits (*m_limits)();
    int m_emergencyTime;
    int m_safePlayTime;
    int m_nLastHttpSpeed = 0;
    int m_nHttpSpeedSafeCount = 0;
    std::deque<int> m_dqLastP2PSpeed;
};

}  // namespace vexp2p
