// scripts/play, as someone runs it from a shell. It is given this build, so it builds nothing.
#include <gmock/gmock.h>

#include <csignal>
#include <filesystem>

#include "tests/harness/Ffmpeg.h"
#include "tests/harness/Nginx.h"

namespace harness {
namespace {

using namespace std::chrono_literals;
using testing::ContainsRegex;
using testing::HasSubstr;

constexpr int kInterrupted = 128 + SIGINT;

class PlayScript : public testing::Test {
protected:
    // It leads a process group, as a terminal's job does, and keeps its files where the test can see them.
    void Start(const support::Command& arguments = {}) {
        support::Command command{"setsid",
                                 "env",
                                 "--default-signal",
                                 "TMPDIR=" + m_files.Path(),
                                 std::string("DRAVOMIX_BUILD=") + DRAVOMIX_BUILD,
                                 DRAVOMIX_PLAY_SCRIPT};
        command.insert(command.end(), arguments.begin(), arguments.end());
        script.emplace(command);
    }

    void TearDown() override { SignalJob(SIGKILL); }

    // False when no process of it is left.
    bool SignalJob(int signal) const { return script && kill(-script->Pid(), signal) == 0; }

    // The rest of the line that holds `text`, once the script has printed it.
    std::string AwaitLine(const std::string& text) {
        const auto isThere = [&] { return script->Output().find(text) != std::string::npos; };
        EXPECT_TRUE(support::WaitUntil([&] { return isThere() || !script->IsRunning(); }, 120s));
        if (!isThere()) {
            throw std::runtime_error("no \"" + text + "\" in: " + script->Output() + script->Errors());
        }
        const std::string rest = script->Output().substr(script->Output().find(text) + text.size());
        return rest.substr(0, rest.find('\n'));
    }

    void ExpectTidyEnd(int status) {
        EXPECT_EQ(script->Wait(240s), status) << script->Output() << script->Errors();
        EXPECT_TRUE(std::filesystem::is_empty(m_files.Path()));
        EXPECT_TRUE(support::WaitUntil([&] { return !SignalJob(0); }));
    }

    std::optional<support::Process> script;

private:
    const support::TempDir m_files;
};

TEST_F(PlayScript, ShowsTwoViewersSharingAClip) {
    Start();
    ExpectTidyEnd(0);
    EXPECT_THAT(script->Output(), HasSubstr("frames match the source"));
    EXPECT_THAT(script->Output(),
                ContainsRegex("second viewer took [0-9]+ kB from the CDN and [1-9][0-9]+ kB from its peer"));
    EXPECT_EQ(script->Errors(), "");
}

TEST_F(PlayScript, LeavesNothingBehindWhenInterrupted) {
    Start();
    AwaitLine("second  ");
    SignalJob(SIGINT);
    ExpectTidyEnd(kInterrupted);
}

TEST_F(PlayScript, ServesAUrlUntilInterrupted) {
    const support::TempDir root;
    const auto frames = DecodeFrames(MakeClip(root.Path(), {.seconds = 6}).playlistPath);
    const Nginx cdn(root.Path());
    const std::string url = cdn.Url("/index.m3u8");
    const std::pair<support::Command, std::string> cases[] = {{{url}, "/vodhls/"}, {{"--live", url}, "/livehls/"}};
    for (const auto& [arguments, family] : cases) {
        Start(arguments);
        const std::string playUrl = AwaitLine("Play this URL: ");
        EXPECT_THAT(playUrl, HasSubstr(family));
        EXPECT_EQ(DecodeFrames(playUrl), frames);
        SignalJob(SIGINT);
        ExpectTidyEnd(kInterrupted);
        EXPECT_EQ(script->Errors(), "");
    }
}

TEST_F(PlayScript, SaysInOneLineWhyAUrlCannotBePlayed) {
    const support::TempDir root;
    support::WriteFile(root / "master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhd.m3u8\n");
    support::WriteFile(root / "hollow.m3u8", "#EXTM3U\n#EXTINF:2,\nmissing.ts\n#EXT-X-ENDLIST\n");
    support::WriteFile(root / "mp4.m3u8", "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\n0.m4s\n#EXT-X-ENDLIST\n");
    const Nginx cdn(root.Path());
    const support::RefusingPort dead;
    const std::pair<std::string, std::string> cases[] = {
        {"http://127.0.0.1:" + std::to_string(dead.Address().port) + "/a.m3u8", "no connection to the server"},
        {cdn.Url("/hollow.m3u8"), "the server answered HTTP 404"},
        {cdn.Url("/master.m3u8"), "it is not a media playlist (of a master playlist, give one variant's URL)"},
        {cdn.Url("/mp4.m3u8"), "only MPEG-TS segments are supported"},
    };
    for (const auto& [url, reason] : cases) {
        Start({url});
        ExpectTidyEnd(1);
        EXPECT_EQ(script->Output() + script->Errors(), "Cannot play " + url + ": " + reason + "\n");
    }
}

}  // namespace
}  // namespace harness
