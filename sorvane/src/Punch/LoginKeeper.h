#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vexp2p {

enum class LoginState { NotLoggedIn = 0, Redirected = 1, LoggedIn = 2, LoggedOut = 3 };

// Replies wait for the timer thread, which may be blocked or stopped. Beyond this many they count as lost.
inline constexpr size_t kMaxPostedReplies = 64;

// Decides when a client of a login server tries again, and when it sends a heartbeat or gives the login up. The
// tracker client and the punch client each hold one. Plain value; `now` is uptime in ms.
class LoginKeeper {
public:
    struct LoginSettings {
        int timeoutMs;
        int interval;     // ticks
        int maxInterval;  // ticks
    };

    struct HeartbeatSettings {
        int timeoutMs;
        int interval;  // ticks
        int maxMissed;
    };

    enum class HeartbeatStep { Wait, Send, SendAgain, GiveUp };

    // Each tick while not logged in: whether the open login has just timed out, then whether the next one is due.
    // The pause after an attempt grows with the tries before it.
    bool TakeLoginTimeout(uint64_t now, const LoginSettings& settings);
    bool CountDown(const LoginSettings& settings);

    // Each tick while logged in.
    HeartbeatStep CheckHeartbeat(int count, uint64_t now, const HeartbeatSettings& settings);

    // A server asks us to log in again. Not while a login waits, nor within `intervalMs` of the last one sent: a
    // refusal costs at most one login each interval, whoever sends it.
    bool MayLoginAgain(uint64_t now, int64_t intervalMs) const;

    // Redirects are followed at most kMaxRedirects times for one login attempt, which begins at the configured server.
    static constexpr int kMaxRedirects = 3;
    void BeginAttempt() { m_redirects = 0; }
    // Whether to follow one more redirect of this attempt.
    bool TakeRedirect() { return ++m_redirects <= kMaxRedirects; }

    void SetCountdown(int ticks) { m_nLoginInterval = ticks; }
    void CountTry() { ++m_tries; }
    void ResetTries() { m_tries = 0; }

    void OnLoginSent(uint64_t now) { m_loginSentAt = m_lastLoginSentAt = now; }
    void ForgetLogin() { m_loginSentAt.reset(); }
    void OnHeartbeatSent(uint64_t now) { m_heartbeatSentAt = now; }
    void ForgetHeartbeats();

    int GetCountdown() const { return m_nLoginInterval; }
    int GetTries() const { return m_tries; }
    int GetMissedHeartbeats() const { return m_missedHeartbeats; }

    // The age of the open login in ms; 0 when there is none.
    int GetLoginElapse(uint64_t now) const;

private:
    int m_nLoginInterval = 0;  // ticks until the next attempt
    int m_tries = 0;
    int m_missedHeartbeats = 0;
    int m_redirects = 0;                        // followed in this attempt
    std::optional<uint64_t> m_loginSentAt;      // while a login waits
    std::optional<uint64_t> m_lastLoginSentAt;  // answered or not
    std::optional<uint64_t> m_heartbeatSentAt;
};

}  // namespace vexp2p
