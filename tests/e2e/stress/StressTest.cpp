// Several threads call the exports at random while peers come and go and the CDN misbehaves. The sanitizers watch for
// races and leaks, the test's time-out for a deadlock, and the players for a wrong byte.
//
// DRAVOMIX_STRESS_SEED and DRAVOMIX_STRESS_SECONDS choose another run. A seed fixes each thread's choices, not how the
// threads interleave. DRAVOMIX_TEST_LOG prints the engine's log.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "publiclib/Text.h"
#include "publiclib/Tick.h"
#include "testbed/Services.h"
#include "testbed/UploadTestServer.h"
#include "tests/e2e/stress/Meddling.h"
#include "tests/e2e/stress/Player.h"
#include "tests/harness/Viewer.h"

namespace stress {
namespace {

using namespace std::chrono_literals;
using harness::Viewer;
using support::WaitUntil;
using testbed::HttpExchange;
using Kind = Title::Kind;

constexpr const char* kBriskPeering = R"(
    "PeerServerLoginInterval": 1, "PeerServerMaxLoginInterval": 2, "PeerServerHeartbeatInterval": 2,
    "PunchLoginInterval": 1, "ZKRInterval": 1, "QuerySeedInterval": 1, "MaxQuerySeedInterval": 2,
    "ExchangeBitmapInterval": 1, "ReportFileIDInterval": 1, "M3u8UpdateInterval": 1, "PeerMinWindowSize": 16)";

// Leaves all but the next few seconds to the peers.
constexpr const char* kShortWindows = R"(
    "VodEmergencyTimeMin": 2, "VodEmergencyTimeMax": 3, "VodSafePlayTimeMin": 4, "VodSafePlayTimeMax": 6,
    "PrepareHttpDownloadTime": 3, "EmergencyTime": 2, "EmergencyTimeMin": 2, "EmergencyTimeMax": 3,
    "SafePlayTime": 6, "SafePlayTimeMin": 4, "SafePlayTimeMax": 8)";

constexpr const char* kFetchEverything = R"({
    "VodEmergencyTimeMin": 900, "VodEmergencyTimeMax": 900, "VodSafePlayTimeMin": 900, "VodSafePlayTimeMax": 900,
    "EmergencyTime": 900, "EmergencyTimeMin": 900, "EmergencyTimeMax": 900,
    "SafePlayTime": 900, "SafePlayTimeMin": 900, "SafePlayTimeMax": 900})";

// The films do not all fit, and the housekeeping comes round often.
constexpr const char* kCramped = R"(
    "VodMaxCacheSizeMB": 6, "MaxUseMemoryMB": 6, "MinUseMemoryMB": 6, "VodMaxTsUnreadTime": 500, "MaxTaskNum": 4,
    "MemoryAjustInterval": 2, "ReportInterval": 3, "QueryConfigInterval": 5, "AppToBackTime": 1,
    "RequestSameTSTimes": 1000000)";

int FromEnvironment(const char* name, int otherwise) {
    const char* const text = std::getenv(name);
    return text != nullptr ? publiclib::ToInt(text) : otherwise;
}

// Takes no lock, which would order the engine's threads and hide their races from the thread sanitizer.
int OnLogLine(const char* line) {
    static const bool kPrints = std::getenv("DRAVOMIX_TEST_LOG") != nullptr;
    return kPrints ? std::fprintf(stderr, "%s\n", line) : 0;
}

int OnEvent(void* /*param*/, int taskId, int msg, void* wParam, void* /*lParam*/) {
    if (msg >= VEXP2P_EVENT_LOOP_DOWNLOADED) {
        EXPECT_STRNE(static_cast<const char*>(wParam), "");
    } else {
        VEXP2P_SetGlobalErrorCode(taskId, msg);
    }
    return 0;
}

int CountSockets() {
    int count = 0;
    for (const auto& descriptor : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code closedMeanwhile;
        count += read_symlink(descriptor, closedMeanwhile).string().starts_with("socket:") ? 1 : 0;
    }
    return count;
}

class Stress : public testing::Test {
protected:
    Stress() {
        std::printf("DRAVOMIX_STRESS_SEED=%u\n", m_seed);
        std::fflush(stdout);
        for (const Title& title : m_catalog.All()) {
            if (title.kind != Kind::Live) {
                m_services.Torrents().AddSegments(title.name + ".hd.hls", title.segments);
            }
        }
        VEXP2P_SetLogFunc(OnLogLine);
        VEXP2P_SetCallbackFunc(OnEvent, nullptr);
        VEXP2P_SetUserData("cache_dir", m_cacheDir.Path().c_str());
    }

    ~Stress() override {
        m_isMeddling = false;
        m_isStormy = false;
        m_threads.clear();
        VEXP2P_Uninit();
    }

    // Runs `step` again and again on a thread of its own, while `goesOn`.
    void Repeat(const std::atomic<bool>& goesOn, const std::function<void(Dice&)>& step) {
        m_threads.emplace_back([&goesOn, step, dice = Dice(m_seed, m_threads.size())]() mutable {
            while (goesOn) {
                step(dice);
            }
        });
    }

    // The last quarter of the storm has none.
    void Lull(int ms) const {
        const auto end = std::chrono::steady_clock::now() + 1ms * ms;
        while (m_hasLulls && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
        }
    }

    void AddPlayer(void (Player::*watch)()) {
        Repeat(m_isStormy, [this, watch](Dice& dice) {
            Player player(m_catalog, m_cdn, dice, 400ms);
            (player.*watch)();
            const std::lock_guard lock(m_tallyMutex);
            m_tally += player.GetTally();
        });
    }

    Tally GetTally() {
        const std::lock_guard lock(m_tallyMutex);
        return m_tally;
    }

    // A peer that trades for a while, and then says goodbye, dies, or falls silent and dies.
    void HostVisitor(Dice& dice) const {
        Viewer peer(m_peerOptions);
        for (const Title& title : m_catalog.All()) {
            const std::string urls = title.Urls(m_peersCdn);
            title.kind == Kind::Live ? peer.PlayLive(urls) : peer.Play(urls, title.name);
        }
        const bool turnsSeed = dice.OneIn(3);
        for (int seconds = 10 + dice.Below(50); seconds > 0 && m_isStormy; --seconds) {
            dice.Pause(200);
            peer.AdvanceClock(1000);
            if (turnsSeed && dice.OneIn(8)) {
                peer.SetConfig(kFetchEverything);
            }
        }
        if (dice.OneIn(2)) {
            EXPECT_EQ(peer.Quit(), 0) << peer.Log();
            return;
        }
        EXPECT_TRUE(peer.GetProcess().IsRunning()) << peer.Log();
        peer.GetProcess().Signal(dice.Pick({SIGKILL, SIGSTOP}));
        dice.Pause(1000);
    }

    // Starts the film that the seed holds, and waits until peers have brought that much of it.
    int StartTrading(Player& player, int bytes) const {
        const int id = player.Start(m_catalog.All().front(), VEXP2P_TASK_VOD);
        EXPECT_TRUE(WaitUntil([&] { return Player::Figure(id, "p2p") >= bytes; }, 90s));
        return id;
    }

    void Storm(std::chrono::seconds duration);
    void ExpectEveryKindToPlay();

    const unsigned m_seed = FromEnvironment("DRAVOMIX_STRESS_SEED", 1);
    const Catalog m_catalog;
    const support::TempDir m_cacheDir;
    std::atomic<bool> m_isStormy = false;
    std::atomic<bool> m_isMeddling = true;
    std::atomic<bool> m_hasLulls = true;

    testbed::Services m_services;
    const testbed::UploadTestServer m_uploadTest{{}};
    const testbed::ScriptedHttpServer m_peersCdn{[this](HttpExchange& exchange) { m_catalog.ServeWell(exchange); }};
    const testbed::ScriptedHttpServer m_cdn{[this](HttpExchange& exchange) {
        m_isStormy ? m_catalog.ServeBadly(exchange, Dice(~m_seed, exchange.request.index))
                   : m_catalog.ServeWell(exchange);
    }};
    const std::string m_peering = testbed::JoinSettings({m_services.Settings(), kBriskPeering, kShortWindows});
    const Viewer::Options m_peerOptions{.settings = testbed::SettingsJson({m_peering}), .log = false};
    const std::string m_settings = testbed::SettingsJson(
        {m_peering, m_uploadTest.Settings(), kCramped, R"("config_server_host": ")" + m_cdn.HostAndPort() + '"'});

    std::mutex m_tallyMutex;
    Tally m_tally;
    std::vector<std::jthread> m_threads;
};

// The players go on past `duration`, on a slow machine, until they have read every kind of title. How much is traded
// meanwhile depends on the machine, so that is only printed; the trades just before and after the storm are certain.
void Stress::Storm(std::chrono::seconds duration) {
    Dice firstDice(m_seed, 0);
    Player first(m_catalog, m_cdn, firstDice, 0ms);
    StartTrading(first, 1);

    m_isStormy = true;
    const SettingsMeddler meddler;
    for (const auto watch : {&Player::WatchFilm, &Player::WatchFilm, &Player::WatchFilm, &Player::WatchLive,
                             &Player::WatchLive, &Player::WatchLoop}) {
        AddPlayer(watch);
    }
    for (int twin = 0; twin < 2; ++twin) {
        Repeat(m_isStormy, [this](Dice& dice) { HostVisitor(dice); });
        Repeat(m_isMeddling, [this](Dice& dice) {
            Lull(dice.Below(dice.OneIn(2) ? 10000 : 100));  // a task needs a second to find its peers
            dice.Pause(200);
            Disrupt(dice, m_settings);
        });
    }
    Repeat(m_isMeddling, [](Dice& dice) {
        dice.Pause(20);
        Poll(dice);
    });
    Repeat(m_isMeddling, [&](Dice& dice) {
        Lull(dice.Below(4000));  // with sound settings: under a handful of spoilt ones peers hardly ever trade
        for (int count = dice.Below(80); count > 0; --count) {
            meddler.SpoilOne(dice);
            dice.Pause(15);
        }
        meddler.Restore();
    });
    Repeat(m_isMeddling, [](Dice& dice) {  // the engine, like the visitors, lives about ten times as fast as real time
        dice.Pause(20);
        publiclib::Tick::Advance(100);
    });

    std::this_thread::sleep_for(750ms * duration.count());
    m_hasLulls = false;
    std::this_thread::sleep_for(250ms * duration.count());
    m_isMeddling = false;
    EXPECT_TRUE(WaitUntil([&] { return HasFailure() || GetTally().HasEveryKind(); }, 150s));
    m_isStormy = false;
    m_threads.clear();
    std::printf("%s\n", m_tally.ToString().c_str());
}

// Whatever the storm has left behind, the engine must be in working order, peers included.
void Stress::ExpectEveryKindToPlay() {
    Dice dice(m_seed, 0);
    Player player(m_catalog, m_cdn, dice, 60s);
    VEXP2P_StopTask(VEXP2P_LOOP_ID);
    VEXP2P_DelAllTask();

    const Title* const film = &m_catalog.All().front();
    const int filmId = StartTrading(player, 500'000);
    EXPECT_GT(Player::Figure(filmId, "http"), 0);
    for (int number = 0; number < std::ssize(film->segments); ++number) {
        ASSERT_TRUE(player.Read(filmId, film, number)) << number;
    }

    for (const Title* stream : m_catalog.OfKind(Kind::Live)) {
        const int id = player.Start(*stream, VEXP2P_TASK_LIVE);
        const std::vector<int> listed = player.List(id);
        EXPECT_TRUE(!listed.empty() && player.Read(id, stream, listed.front())) << stream->name;
    }

    const Title* const clip = m_catalog.OfKind(Kind::LoopClip).front();
    player.Start(*clip, VEXP2P_TASK_LOOP_VIDEO);
    ASSERT_FALSE(player.List(VEXP2P_LOOP_ID).empty());
    for (int number = 0; number < std::ssize(clip->segments); ++number) {
        ASSERT_TRUE(player.Read(VEXP2P_LOOP_ID, clip, number)) << number;
    }
}

TEST_F(Stress, RandomCallsAmongFicklePeersAndABadCdnNeverGiveAWrongByte) {
    const int sockets = CountSockets();
    Viewer seed(m_peerOptions);
    seed.Play(m_catalog.All().front().Urls(m_peersCdn), "long-film");
    // It has a file id to report only if it asks for the torrent before it holds the whole film.
    ASSERT_TRUE(WaitUntil([&] { return m_services.VodTracker().CountHolders("long-film.hd.1") > 0; }, 60s));
    seed.SetConfig(kFetchEverything);
    VEXP2P_Init(m_settings.c_str());

    Storm(1s * FromEnvironment("DRAVOMIX_STRESS_SECONDS", 20));
    ExpectEveryKindToPlay();

    VEXP2P_Uninit();
    EXPECT_EQ(seed.Quit(), 0) << seed.Log();
    EXPECT_TRUE(WaitUntil([&] { return CountSockets() <= sockets; })) << CountSockets() - sockets << " sockets left";
}

}  // namespace
}  // namespace stress
