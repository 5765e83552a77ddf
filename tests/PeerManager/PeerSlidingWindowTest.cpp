#include "PeerManager/PeerSlidingWindow.h"

#include <gmock/gmock.h>

#include <climits>

#include "Config/GlobalConfig.h"
#include "publiclib/Tick.h"

namespace vexp2p {
namespace {

using publiclib::Tick;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;
using Reason = PeerSlidingWindow::eDelPieceReason;

std::vector<std::pair<int, int>> Pieces(const std::vector<tagDownloadPieceInfo>& requests) {
    std::vector<std::pair<int, int>> pieces;
    for (const auto& request : requests) {
        pieces.emplace_back(request.seq, request.piece);
    }
    return pieces;
}

void End(PeerSlidingWindow& window, Reason reason, int times = 1, int afterMs = 0) {
    for (int i = 0; i < times; ++i) {
        window.AddPiece(9, 0, 1);
        Tick::Advance(afterMs);
        window.DelPiece(9, 0, reason);
    }
}

TEST(PeerSlidingWindow, ListsRequestsInOrderAndTimesEachFromItsFirstRequest) {
    GlobalConfig::PeerDefaultRecvTimeout = 500'000;
    PeerSlidingWindow window;
    window.AddPiece(6, 2, 1);
    window.AddPiece(5, 8, 2);
    Tick::Advance(300'000);
    window.AddPiece(5, 9, 2);
    EXPECT_THAT(Pieces(window.GetDownloadingRequest(-1)), ElementsAre(Pair(5, 8), Pair(5, 9), Pair(5, 10), Pair(6, 2)));
    EXPECT_THAT(Pieces(window.GetDownloadingRequest(6)), ElementsAre(Pair(6, 2)));
    EXPECT_THAT(window.GetDownloadingRequest(4), IsEmpty());
    EXPECT_THAT(window.GetTimeoutRequest(-1), IsEmpty());

    Tick::Advance(200'001);
    EXPECT_THAT(Pieces(window.GetTimeoutRequest(-1)), ElementsAre(Pair(5, 8), Pair(5, 9), Pair(6, 2)));
    EXPECT_THAT(Pieces(window.GetTimeoutRequest(5)), ElementsAre(Pair(5, 8), Pair(5, 9)));
}

TEST(PeerSlidingWindow, QualityCountsEveryEndedRequestOnceAPieceHasCome) {
    constexpr int kSlack = 10'000;  // real time passes too
    PeerSlidingWindow window;
    End(window, Reason::TakenOver, 1, 100'000);
    EXPECT_EQ(window.GetQuality().qos, 8000);
    EXPECT_EQ(window.GetQuality().rtt, 1500);
    EXPECT_EQ(window.GetSize(), 2);

    End(window, Reason::Received, 3, 200'000);
    window.DelPiece(1, 1, Reason::TimedOut);
    EXPECT_EQ(window.GetQuality().qos, 7500);
    EXPECT_NEAR(window.GetQuality().rtt, 700'000 / 3, kSlack);
    EXPECT_EQ(window.GetSize(), 5);

    End(window, Reason::TimedOut, 1, 500'000);
    EXPECT_EQ(window.GetQuality().qos, 6000);
    EXPECT_NEAR(window.GetQuality().rtt, 400'000, kSlack);
}

TEST(PeerSlidingWindow, GrowsFreelyUntilATimeOutAndThenSlowlyAboveTheMaximum) {
    PeerSlidingWindow untroubled;
    End(untroubled, Reason::Received, 200);
    EXPECT_EQ(untroubled.GetSize(), 202);

    PeerSlidingWindow window;
    End(window, Reason::TimedOut);
    for (const auto& [pieces, size] : {std::pair{62, 64}, {1, 65}, {63, 65}, {1, 66}, {65, 66}, {1, 67}}) {
        End(window, Reason::Received, pieces);
        EXPECT_EQ(window.GetSize(), size);
    }
}

TEST(PeerSlidingWindow, ShrinksOnlyWhileNotFullAndNotBelowTheMinimum) {
    PeerSlidingWindow window;
    End(window, Reason::Received, 3);
    window.AddPiece(1, 0, 5);
    for (int piece = 0; const int size : {5, 4, 3, 2, 2}) {
        window.DelPiece(1, piece++, Reason::TimedOut);
        EXPECT_EQ(window.GetSize(), size);
    }
}

TEST(PeerSlidingWindow, CopesWithAnyMinimum) {
    for (const auto& [setting, size] : {std::pair{0, 2}, {INT_MIN, 2}, {INT_MAX, INT_MAX}}) {
        GlobalConfig::PeerMinWindowSize = setting;
        PeerSlidingWindow window;
        End(window, Reason::Received);
        EXPECT_EQ(window.GetFreeSlots(), size);
    }
}

}  // namespace
}  // namespace vexp2p
