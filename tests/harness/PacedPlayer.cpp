/*
 * Reloads an HLS playlist, fetches the segments it has not read yet and tracks when the video read
 * so far would run out. Run loops on the player's thread: Fetch gets the playlist, and PlaySegment
 * waits until the buffer is low, fetches one segment and books its delays in m_progress. m_mutex
 * guards that record, while m_changed wakes callers that wait for progress and also the thread
 * itself when the destructor stops it. m_runsDry belongs to the thread alone and needs no lock.
 */
#include "tests/harness/PacedPlayer.h"

#include <algorithm>

#include "Cache/M3U8.h"
#include "Utils/DNS.h"
#include "Utils/HttpHelper.h"
#include "tests/support/Player.h"

namespace harness {
namespace {

using vexp2p::HttpHelper::ParseUrl;

constexpr std::chrono::milliseconds kReloadInterval(200);

// Makes a playlist entry absolute. For a playlist at "/live/index.m3u8?a=b/c", the entry "seg0.ts"
// becomes "/live/seg0.ts" on the same host, because the search for the last slash starts at the
// '?'; "/seg0.ts" replaces the whole path. The latter relies on the parsed path reaching to the
// end of the URL, query included.
std::string Resolve(const std::string& playlistUrl, const std::string& uri) {
    if (ParseUrl(uri)) {
        return uri;
    }
    const size_t kept = uri.starts_with('/') ? playlistUrl.size() - ParseUrl(playlistUrl).value().path.size()
                                             : playlistUrl.rfind('/', playlistUrl.find('?')) + 1;
    return playlistUrl.substr(0, kept) + uri;
}

}  // namespace

std::vector<std::string> PacedPlayer::Progress::Bytes() const {
    std::vector<std::string> all;
    all.reserve(segments.size());
    for (const auto& [sequence, bytes] : segments) {
        all.push_back(bytes);
    }
    return all;
}

// m_thread is declared last, so the mutex, the condition and the progress exist before Run starts
// to use them.
PacedPlayer::PacedPlayer(std::string url, const Options& options)
    : m_url(std::move(url)), m_options(options), m_thread(&PacedPlayer::Run, this) {}

PacedPlayer::~PacedPlayer() {
    {
        // Setting the flag under the lock keeps the thread from missing the notification between
        // its test of the flag and its sleep.
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

PacedPlayer::Progress PacedPlayer::GetProgress() const {
    const std::lock_guard lock(m_mutex);
    return m_progress;
}

bool PacedPlayer::WaitForSegments(size_t count, std::chrono::seconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_progress.segments.size() >= count; });
}

bool PacedPlayer::WaitForEnd(std::chrono::seconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_progress.hasEnded; });
}

void PacedPlayer::Run() {
    int played = vexp2p::kNoSequence;
    // The pause is zero on the first pass and after a pass that read a segment, and 200 ms when
    // nothing was new or a request failed. Even a zero pause checks whether to stop.
    for (bool isWaiting = false; SleepUntil(Clock::now() + kReloadInterval * (isWaiting ? 1 : 0));) {
        const auto playlist = vexp2p::M3U8::ParseM3U8(Fetch(m_url).value_or(""));
        isWaiting = true;
        bool hasFailed = false;
        for (const auto& entry : playlist.lsExtInf) {
            if (entry.sequence <= played) {
                continue;
            }
            // A failure leaves `played` as it was and ends the pass, so the next one asks for the
            // same segment again and none is skipped while the playlist still lists it.
            hasFailed = !PlaySegment(entry.sequence, Resolve(m_url, entry.uri), entry.duration);
            isWaiting = hasFailed;
            if (hasFailed) {
                break;
            }
            played = entry.sequence;
        }
        if (playlist.endList && !hasFailed) {
            const std::lock_guard lock(m_mutex);
            m_progress.hasEnded = true;
            m_changed.notify_all();
            return;
        }
    }
}

bool PacedPlayer::PlaySegment(int sequence, const std::string& url, double seconds) {
    // With 2 s segments, a 2 s buffer and speed 1, a first segment read at 0 s lets the second be
    // asked for at once; the third has to wait until 2 s, when 2 of the 4 s are left.
    if (m_runsDry && !SleepUntil(*m_runsDry - ToRealTime(m_options.bufferSeconds))) {
        return false;
    }
    const Clock::time_point asked = Clock::now();
    std::optional<std::string> bytes = Fetch(url);
    if (!bytes) {
        return false;
    }
    const Clock::time_point now = Clock::now();
    const Clock::time_point due = m_runsDry.value_or(now);
    // A late segment starts to play when it arrives, which moves the whole schedule. If it was due
    // at 10 s and comes at 11 s, 2 s long, the stall is 1 s and the video runs dry at 13 s, so
    // later segments are not charged for the same delay.
    m_runsDry = std::max(due, now) + ToRealTime(seconds);

    const std::lock_guard lock(m_mutex);
    if (!m_progress.segments.empty()) {
        m_progress.longestFetchSeconds =
            std::max(m_progress.longestFetchSeconds, std::chrono::duration<double>(now - asked).count());
    }
    if (now > due) {
        ++m_progress.stalls;
        const double stalled = std::chrono::duration<double>(now - due).count();
        m_progress.stalledSeconds += stalled;
        m_progress.longestStallSeconds = std::max(m_progress.longestStallSeconds, stalled);
        m_progress.lateSeconds[sequence] = stalled;
    }
    m_progress.segments[sequence] = std::move(*bytes);
    m_changed.notify_all();
    return true;
}

// Opens a new connection for each request and takes the lock only after the transfer, so
// GetProgress is not held up by a slow server. Any reply but a complete 200 is recorded as a
// failure, with its head, or with "no connection" if there was none.
std::optional<std::string> PacedPlayer::Fetch(const std::string& url) {
    Player connection;
    std::string head = "no connection";
    const auto target = ParseUrl(url);
    if (target && connection.Connect({vexp2p::Dns::StringIPToUINT(target->host).value_or(0), target->port})) {
        connection.Send(Player::Get(target->path));
        head = connection.ReadHead();
        std::string body = connection.Read(Player::ContentLength(head));
        if (head.starts_with("HTTP/1.1 200") && body.size() == Player::ContentLength(head)) {
            return body;
        }
    }
    const std::lock_guard lock(m_mutex);
    m_progress.failures.push_back(url + ": " + head);
    return std::nullopt;
}

PacedPlayer::Clock::duration PacedPlayer::ToRealTime(double videoSeconds) const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(videoSeconds / m_options.speed));
}

bool PacedPlayer::SleepUntil(Clock::time_point time) {
    std::unique_lock lock(m_mutex);
    // A time already past makes this a plain test of m_stopping, without a sleep.
    return !m_changed.wait_until(lock, time, [this] { return m_stopping; });
}

}  // namespace harness
