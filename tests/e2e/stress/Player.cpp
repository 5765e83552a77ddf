/*
 * Plays titles as an application would and compares what it reads with the Catalog. A visit
 * creates its tasks with Start and hands an id to Watch, which lists the playlist, reads segments
 * in order or by seeking, and at the end may stop or restart the task. Questions that may need
 * time go through Await, so an engine that gives no answer ends a read early and fails no test;
 * only wrong sizes or bytes do. Answers land in the one m_buffer, so each must be used up before
 * the next call.
 */
#include "tests/e2e/stress/Player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>

#include "publiclib/Text.h"
#include "sorvane.h"
#include "tests/support/Support.h"

namespace stress {
namespace {

using Kind = Title::Kind;

// Shared by the players of all threads, hence atomic: each increment hands out a different id.
std::atomic<int> nextPlayId = 1000000;  // clear of the engine's own ids

}  // namespace

Tally& Tally::operator+=(const Tally& more) {
    film += more.film;
    live += more.live;
    loop += more.loop;
    fromPeers += more.fromPeers;
    toPeers += more.toPeers;
    return *this;
}

std::string Tally::ToString() const {
    std::ostringstream text;
    // Whole KiB, rounded down, so 1023 bytes print as 0.
    text << "KiB read: film " << film / 1024 << ", live " << live / 1024 << ", loop " << loop / 1024 << "; from peers "
         << fromPeers / 1024 << ", to peers " << toPeers / 1024;
    return text.str();
}

int Player::Start(const Title& title, int type) {
    const int playId = m_dice.OneIn(2) ? 0 : nextPlayId++;
    const std::string urls = title.Urls(m_cdn);
    // With playId 0 the engine picks the id. The name and "hd" have to agree with the test's
    // torrents, which are registered under names such as long-film.hd.hls.
    const int id = type == VEXP2P_TASK_LIVE && playId == 0
                       ? VEXP2P_NewTask("", "guid", urls.c_str(), 0)
                       : VEXP2P_NewTaskByUrl(playId, 0, type, title.name.c_str(), "hd", urls.c_str());
    VEXP2P_StartTask(id);
    return id;
}

int Player::Await(const std::function<int()>& ask) const {
    int result = VEXP2P_NOT_YET;
    // Any answer but VEXP2P_NOT_YET ends the wait, errors included. Running out of patience gives
    // 0, which callers treat like an error.
    return support::WaitUntil([&] { return (result = ask()) != VEXP2P_NOT_YET; }, m_patience) ? result : 0;
}

std::vector<int> Player::List(int id) {
    const int length = Await([&] { return VEXP2P_GetM3U8(id, m_buffer.data(), static_cast<int>(m_buffer.size())); });
    std::istringstream lines(std::string(m_buffer.data(), std::max(length, 0)));
    std::vector<int> numbers;
    // Splits at white space, so a tag must not contain any. stoi stops at the dot and makes 700 of
    // "700.ts"; a line that begins with no number would throw.
    for (std::string line; lines >> line;) {
        if (!line.starts_with('#')) {
            numbers.push_back(std::stoi(line));
        }
    }
    return numbers;
}

bool Player::Read(int id, const Title* title, int number, int offset) {
    const std::string name = std::to_string(number) + ".ts";
    const std::string what =
        publiclib::Format("task %d, %s, %s", id, title ? title->name.c_str() : "loop", name.c_str());
    const int size = Await([&] { return VEXP2P_GetTsSize(id, name.c_str()); });
    // The loop channel numbers its pieces on its own, so there the size identifies the segment. A
    // size that no clip has yields an empty view and fails the check below.
    const std::string_view expected = title != nullptr ? title->Segment(number) : m_catalog.LoopSegmentOfSize(size);
    if (size > 0 && size != std::ssize(expected)) {
        ADD_FAILURE() << what << ": size " << size << " in place of " << expected.size();
        return false;
    }
    // An offset at or past the end skips the loop, and Read returns true with nothing read: 50000
    // in a segment of 1024 bytes, say.
    while (offset < size) {
        const int room = 1 + m_dice.Below(m_buffer.size());
        const int count = Await([&] { return VEXP2P_ReadTsData(id, name.c_str(), offset, m_buffer.data(), room); });
        if (count <= 0) {
            break;
        }
        // The count is checked first, so that the comparison never looks beyond what the buffer
        // had room for.
        if (count > room || expected.substr(offset, count) != std::string_view(m_buffer.data(), count)) {
            ADD_FAILURE() << what << ": " << count << " wrong bytes at " << offset << " of " << size;
            break;
        }
        offset += count;
        Count(title, count);
    }
    if (size <= 0 || offset < size) {
        // Reached after an error, a time-out or wrong bytes, to give up the request that was left
        // halfway.
        VEXP2P_CloseRequest(id, name.c_str());
        return false;
    }
    return true;
}

// Players of one task share its stream, so all that is known of a piece of it is that some segment holds it.
void Player::ReadStream(int id, const Title& title) {
    const int count = VEXP2P_GetMediaData(id, m_buffer.data(), 1 + m_dice.Below(m_buffer.size()));
    const auto holdsIt = [&](const std::string& segment) {
        return memmem(segment.data(), segment.size(), m_buffer.data(), count) != nullptr;
    };
    // An error must not reach holdsIt, where a negative count would turn into a huge length. A
    // piece running across two segments would fail, as one segment has to hold all of it.
    EXPECT_TRUE(count <= 0 || std::ranges::any_of(title.segments, holdsIt)) << "the stream of " << title.name;
}

// Whatever is neither null nor live counts as film, even a loop clip that is passed by its title.
void Player::Count(const Title* title, int bytes) {
    (title == nullptr ? m_tally.loop : title->kind == Kind::Live ? m_tally.live : m_tally.film) += bytes;
}

int64_t Player::Figure(int id, const std::string& name) {
    // Starts empty, so that if nothing is written the search finds nothing and the figure is 0.
    char json[512] = "";
    VEXP2P_GetTaskInfoEx(id, 0, json, sizeof json);
    const std::string member = '"' + name + "\":";
    // Expects no space after the colon: `"p2p":4096` gives 4096.
    const char* const found = std::strstr(json, member.c_str());
    return found != nullptr ? publiclib::ToInt64(found + member.size()) : 0;
}

void Player::Watch(int id, const Title* title) {
    // Peers are asked only for what the player does not need yet, so some visits are at the pace of the video.
    const int longestPauseMs = m_dice.Pick({20, 600});
    int number = -1;
    for (int steps = m_dice.Below(25); steps > 0; --steps) {
        const std::vector<int> listed = List(id);
        if (listed.empty()) {
            m_dice.Pause(20);
            break;
        }
        // The first listed number above the last one read. If a live window has moved from 20 to
        // 30 while the player was at 25, it goes on at 30; past the end of the list it seeks.
        const auto next = std::ranges::upper_bound(listed, number);
        const bool seeks = next == listed.end() || m_dice.OneIn(12);
        // Two seeks in five are shifted by 2 and may leave the playlist, as 698 does for a film
        // that begins at 700.
        number = seeks ? m_dice.Pick(listed) + m_dice.Pick({0, 0, 0, -2, 2}) : *next;
        Read(id, title, number, m_dice.OneIn(5) ? m_dice.Below(100000) : 0);
        if (title != nullptr && m_dice.OneIn(4)) {
            ReadStream(id, *title);
        }
        m_dice.Pause(longestPauseMs);
    }
    m_tally.fromPeers += Figure(id, "p2p");
    m_tally.toPeers += Figure(id, "upload");
    if (!m_dice.OneIn(4)) {
        VEXP2P_StopTask(id);
    }
    // Independent of the stop above: 15% of visits restart the task they stopped, 5% start one
    // they never stopped, and 20% leave it running.
    if (m_dice.OneIn(5)) {
        VEXP2P_StartTask(id);
    }
}

void Player::WatchFilm() {
    const Title* const film = m_dice.Pick(m_catalog.OfKind(Kind::Film));
    const int id =
        Start(*film, m_dice.OneIn(3) ? m_dice.Pick({VEXP2P_TASK_ADVERT, VEXP2P_TASK_PREPARE, VEXP2P_TASK_PREPARE_NEXT})
                                     : VEXP2P_TASK_VOD);
    VEXP2P_SetPlayTime(id, m_dice.OneIn(3) ? m_dice.Below(70) : 0, 0);
    VEXP2P_SetIsCharge(id, m_dice.OneIn(4));
    Watch(id, film);
}

void Player::WatchLive() {
    const Title* const stream = m_dice.Pick(m_catalog.OfKind(Kind::Live));
    Watch(Start(*stream, VEXP2P_TASK_LIVE), stream);
}

void Player::WatchLoop() {
    for (int clips = 1 + m_dice.Below(4); clips > 0; --clips) {
        const int id = Start(*m_dice.Pick(m_catalog.OfKind(Kind::LoopClip)),
                             m_dice.Pick({VEXP2P_TASK_LOOP_VIDEO, VEXP2P_TASK_LOOP_ADVERT}));
        VEXP2P_SetPlayTime(id, m_dice.OneIn(3) ? m_dice.Below(20) : 0, 0);
        VEXP2P_SetIsCharge(id, m_dice.OneIn(3));
    }
    // The clips' own ids serve only for the settings above; what is watched is the one channel
    // that they feed. The null title makes Read look segments up by size.
    Watch(VEXP2P_LOOP_ID, nullptr);
}

}  // namespace stress
