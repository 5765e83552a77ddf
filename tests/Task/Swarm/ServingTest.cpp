/*
 * Checks the serving side of a swarm: what it answers to hello, bitmap, data and bye requests, and
 * how upload channels are admitted, kept and ended. Requests pass from a remote peer to the
 * dispatcher, which may refuse them at once or hand them to the swarm; the swarm works them off
 * when events run. Tests therefore either ask and run events in one step, or queue several
 * requests first to see how they compete. The channel limit and its count are shared by all tasks
 * in the process.
 */
#include <algorithm>
#include <climits>
#include <cstring>

#include "tests/Task/Swarm/SwarmBed.h"

namespace vexp2p {
namespace {

using namespace peerbed;
using namespace PeerProtocol;
using support::RunEvents;
using support::RunTicks;
using testing::AllOf;
using testing::Each;
using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;
using testing::SizeIs;

// Wraps the exchange of request, events and replies, so that a test can state a request and its
// outcome in one line.
class ServingTest : public SwarmTest {
protected:
    // The answers to one request.
    template <class Reply, class Request>
    static std::vector<Reply> Ask(const RemotePeer& peer, const Request& request) {
        // The request is only queued by Say. Without running events the replies would not be there
        // to collect.
        peer.Say(request);
        RunEvents();
        return peer.Heard<Reply>();
    }

    static bool IsAdmitted(const RemotePeer& peer) {
        // Needs a reply of either kind: if the hello goes unanswered, at(0) throws instead of
        // reporting a refusal.
        return Ask<HelloRsp>(peer, HelloReq{}).at(0).result == HelloResult::Accepted;
    }

    // "piece:result" of each answer.
    std::string Outcomes(const DataReq& request) {
        // Lists the replies in order of arrival, so two pieces served and one missing read "6:0
        // 7:0 8:2 ".
        std::string text;
        for (const DataRsp& reply : Ask<DataRsp>(alice, request)) {
            text += publiclib::Format("%d:%d ", reply.piece, static_cast<int>(reply.result));
        }
        return text;
    }
};

TEST_F(ServingTest, ServesPiecesWithoutAHello) {
    clip.Describe(us.cache);
    clip.Store(us.cache, 0);
    // Piece 20 is the short last one, so the pair covers a full and a partial payload.
    const auto replies = Ask<DataRsp>(alice, DataReq{.sequence = 0, .firstPiece = 19, .count = 2});
    ASSERT_THAT(replies, SizeIs(2));
    for (int piece = 19; const DataRsp& reply : replies) {
        DataRsp expected = clip.Reply(0, piece++);
        expected.head = BuildProtocolHeader(Command::DataRsp, alice.channelId, kOwnId, kKey);
        expected.key = kKey;
        // The check word is the start of the digest of the block that holds the piece. Pieces 19
        // and 20 both lie in block 2, which begins at piece 16.
        std::memcpy(&expected.checkWord, clip.Torrent(0).blocks[2].digest.data(), sizeof expected.checkWord);
        // Comparing the encoded form covers every field that goes over the wire.
        EXPECT_EQ(vorl::Encode(reply), vorl::Encode(expected));
    }
}

TEST_F(ServingTest, AnswersAnyDataRequestWithinBounds) {
    clip.Describe(us.cache);
    clip.Store(us.cache, 0);
    // Stores just the first block of segment 1, pieces 0 to 7.
    clip.Store(us.cache, 1, clip.blockSize);
    // The first piece that cannot be served is reported once and ends the answer: 8 is missing, so
    // 9 is not mentioned.
    EXPECT_EQ(Outcomes({.sequence = 1, .firstPiece = 6, .count = 4}), "6:0 7:0 8:2 ");
    EXPECT_EQ(Outcomes({.sequence = 0, .firstPiece = 19, .count = INT_MAX}), "19:0 20:0 21:2 ");
    // First piece and count together would overflow an int; the request must still end in a single
    // refusal.
    EXPECT_EQ(Outcomes({.sequence = 0, .firstPiece = INT_MAX, .count = INT_MAX}), "2147483647:2 ");
    EXPECT_EQ(Outcomes({.sequence = 0, .firstPiece = 1 << 22, .count = 1}), "4194304:2 ");
    EXPECT_EQ(Outcomes({.sequence = 0, .firstPiece = -1, .count = 3}), "-1:2 ");
    EXPECT_EQ(Outcomes({.sequence = INT_MIN, .firstPiece = 0, .count = 3}), "0:2 ");
    // With a count below one there is no piece to report on, so nothing is sent.
    EXPECT_EQ(Outcomes({.sequence = 0, .firstPiece = 0, .count = INT_MIN}), "");
    // A request for another key is refused once, under piece 0 and not under the piece asked for.
    EXPECT_EQ(Outcomes({.key = "other", .sequence = 0, .firstPiece = 5, .count = 3}), "0:3 ");

    // With no time remaining even a piece we hold is refused.
    us.remainTime = 0;
    EXPECT_EQ(Outcomes({.sequence = 0, .firstPiece = 5, .count = 3}), "0:1 ");
}

// A data request's source address may be forged, so a large count would aim a whole segment at someone else.
TEST_F(ServingTest, AnswersNoMorePiecesThanAWindowHolds) {
    // One block of 100 pieces. Requests start at piece 20, which leaves 80, so the largest window
    // of 64 is reached before the segment ends.
    clip = {{support::RandomBytes(100 * kPieceSize, 1)}, 100 * kPieceSize};
    clip.Describe(us.cache);
    clip.Store(us.cache, 0);
    const struct {
        int windowSize;
        int count;
        size_t replies;
    } cases[] = {{64, INT_MAX, 64}, {64, 64, 64}, {64, 63, 63}, {8, 100, 8}, {0, 100, 1}};
    for (const auto& [windowSize, count, replies] : cases) {
        // A window of 0 still lets one piece through, as the last case shows.
        GlobalConfig::PeerMaxWindowSize = windowSize;
        const auto answers = Ask<DataRsp>(alice, DataReq{.sequence = 0, .firstPiece = 20, .count = count});
        EXPECT_EQ(answers.size(), replies) << windowSize << " " << count;
        // The cut is silent: no refusal follows the last piece, unlike at the end of a segment.
        EXPECT_EQ(std::ranges::count(answers, DataResult::Ok, &DataRsp::result), std::ssize(answers));
    }
}

TEST_F(ServingTest, ListsWhatItHolds) {
    clip.Describe(us.cache);
    clip.Store(us.cache, 1, clip.blockSize);
    const BitmapRsp reply = Ask<BitmapRsp>(alice, BitmapReq{.firstSequence = 1, .count = 10}).at(0);
    EXPECT_EQ(reply.result, BitmapResult::Ok);
    EXPECT_EQ(reply.firstSequence, 1);
    // Ten segments were asked for from 1 on, but the clip ends at 2. The first words 1 and 0 say
    // that segment 1 has its block 0 and segment 2 has nothing.
    EXPECT_EQ(reply.count, 2);
    EXPECT_THAT(reply.firstWords, ElementsAre(1, 0));
    ASSERT_THAT(reply.clips, SizeIs(2));
    EXPECT_EQ(reply.clips[0].fileSize, clip.Size(1));
    EXPECT_THAT(reply.clips[0].words, ElementsAre(1));

    // The end of this range would overflow an int as well. The reply says that there is nothing to
    // list.
    const BitmapRsp none = Ask<BitmapRsp>(alice, BitmapReq{.firstSequence = INT_MAX, .count = INT_MAX}).at(0);
    EXPECT_EQ(none.result, BitmapResult::NothingToList);
    EXPECT_EQ(none.firstSequence, -1);
    // Unlike a data request, a bitmap request for another key gets no answer at all.
    EXPECT_THAT(Ask<BitmapRsp>(alice, BitmapReq{.key = "other", .count = 1}), IsEmpty());
}

TEST_F(ServingTest, CutsABitmapReplyToWhatAReceiverReads) {
    // A thousand tiny segments make a list far longer than one datagram can take.
    clip.segments.assign(1000, "x");
    clip.Describe(us.cache);
    alice.Say(BitmapReq{.count = INT_MAX});
    RunEvents();
    const std::string datagram = alice.Drain().at(0);
    EXPECT_LE(datagram.size(), 4096U);
    const BitmapRsp reply = vorl::Decode<BitmapRsp>(datagram).value();
    EXPECT_GT(reply.count, 200);
    // The cut falls between whole segments, so the count still matches the entries that were sent.
    EXPECT_THAT(reply.clips, SizeIs(reply.count));
}

TEST_F(ServingTest, OpensNoChannelForAByeOrForOurOwnId) {
    alice.Say<ByeReq>();
    // A hello under our own id is neither answered nor given a channel.
    bob.uin = kOwnId;
    EXPECT_THAT(Ask<HelloRsp>(bob, HelloReq{}), IsEmpty());
    EXPECT_EQ(swarm.GetUploadPeerNum(), 0);
}

TEST_F(ServingTest, HoldsTheLimitExactlyOverAllTasks) {
    GlobalConfig::MaxUploadChannelNum = 2;
    Viewer other(kOwnId);
    other.TakeRequests();
    // Carol takes the first of the two slots with the other swarm, which leaves one for ours.
    ASSERT_TRUE(IsAdmitted(carol));

    // All of these pass the dispatcher while a slot is still free.
    us.TakeRequests();
    const RemotePeer dave(2004);
    alice.Say<HelloReq>();
    bob.Say<HelloReq>();
    dave.Say<BitmapReq>();
    dave.Say(DataReq{.count = 1});
    // The slot is given out only now, in order of arrival: alice gets it, bob is refused, and
    // dave's requests, which are no hellos, are dropped without a word.
    RunEvents();
    EXPECT_EQ(GlobalInfo::TotalUploadChannelCount, 2);
    EXPECT_THAT(alice.Heard<HelloRsp>(), ElementsAre(Field(&HelloRsp::result, HelloResult::Accepted)));
    EXPECT_THAT(dave.Drain(), IsEmpty());
    // A refusal must name the requester and his channel.
    const auto refusals = AllOf(SizeIs(1), Each(Field(&HelloRsp::result, HelloResult::Refused)),
                                Each(Field(&HelloRsp::requesterId, bob.uin)),
                                Each(Field(&HelloRsp::head, Field(&PacketHead::channelId, bob.channelId))));
    EXPECT_THAT(bob.Heard<HelloRsp>(), refusals);

    // Now the dispatcher refuses, but not the further copies of the hello that took the last slot.
    bob.Say<HelloReq>();
    EXPECT_THAT(bob.Heard<HelloRsp>(), refusals);
    // Alice already has her slot, so greeting again needs no new one.
    EXPECT_TRUE(IsAdmitted(alice));

    // Dropping the other swarm says goodbye to carol and returns her slot, which bob can then
    // take.
    other.DropSwarm();
    EXPECT_THAT(carol.HeardCommands(), ElementsAre(Command::ByeReq, Command::ByeRsp));
    EXPECT_TRUE(IsAdmitted(bob));
}

TEST_F(ServingTest, SpentChannelsGiveWayAtTheLimitEvenWhileTheTaskIsStopped) {
    GlobalConfig::MaxUploadChannelNum = 2;
    us.isRunning = false;
    ASSERT_TRUE(IsAdmitted(alice) && IsAdmitted(bob));
    // Both channels are in use and neither is spent, so the ticks free nothing for carol.
    RunTicks();
    EXPECT_FALSE(IsAdmitted(carol));

    alice.Say<ByeReq>();
    RunTicks();
    EXPECT_TRUE(IsAdmitted(carol));

    publiclib::Tick::Advance(30'000);
    // Carol's request renews her channel after the pause. Bob has been idle throughout and is the
    // one dismissed.
    Ask<DataRsp>(carol, DataReq{.count = 1});
    RunTicks();
    EXPECT_THAT(bob.HeardCommands(), ElementsAre(Command::ByeReq, Command::ByeRsp));
    EXPECT_THAT(carol.Drain(), IsEmpty());
}

TEST_F(ServingTest, KeepsAFewSpentChannelsAndEndsOneOnlyOnItsOwnBye) {
    GlobalConfig::MinTaskUploadChannelNum = 2;
    ASSERT_TRUE(IsAdmitted(alice) && IsAdmitted(bob));
    Ask<ByeRsp>(bob, ByeReq{});
    // Bob's channel is spent, but two are allowed to stay, so it is kept for now.
    swarm.DeleteNoUploadPeer();
    EXPECT_EQ(swarm.GetUploadPeerNum(), 2);

    ASSERT_TRUE(IsAdmitted(carol));
    // The same user number as alice, but from a socket of its own. His bye must not end her
    // channel.
    const RemotePeer impostor(alice.uin);
    impostor.Say<ByeReq>();
    ++carol.channelId;  // the channel through which she serves us
    Ask<ByeRsp>(carol, ByeReq{});
    swarm.DeleteNoUploadPeer();
    // A third channel makes one too many, and bob's is the only spent one, since neither of the
    // two byes above counted.
    EXPECT_EQ(swarm.GetUploadPeerNum(), 2);
    EXPECT_THAT(bob.HeardCommands(), ElementsAre(Command::ByeReq, Command::ByeRsp));

    // An impostor who first takes the channel over loses it with the next real request.
    GlobalConfig::MinTaskUploadChannelNum = 0;
    impostor.Say<HelloReq>();
    impostor.Say<ByeReq>();
    // Alice's next request makes the channel hers again and undoes the impostor's bye, so it
    // outlives the deletion even with a minimum of 0.
    EXPECT_THAT(Ask<BitmapRsp>(alice, BitmapReq{}), SizeIs(1));
    swarm.DeleteNoUploadPeer();
    EXPECT_EQ(swarm.GetUploadPeerNum(), 2);
}

TEST_F(ServingTest, AnswersUnderTheNewUserNumberOnceALoginHasChangedIt) {
    GlobalConfig::MaxUploadChannelNum = 1;
    ASSERT_TRUE(IsAdmitted(alice));
    SavePsInfo({kOwnId + 1, "another login key"});
    us.tracker.Start();
    EXPECT_EQ(Ask<HelloRsp>(alice, HelloReq{}).at(0).head.peerId, kOwnId + 1);
    // With a limit of 1, alice's old channel must not count beside the new one, or she would be
    // refused.
    EXPECT_EQ(GlobalInfo::TotalUploadChannelCount, 1);
}

TEST_F(ServingTest, TakesNoDataFromThoseItServes) {
    clip.Describe(us.cache);
    ASSERT_TRUE(IsAdmitted(alice));
    // Tries a range of channel numbers, because no reply may be stored merely for naming a channel
    // that serves alice.
    for (alice.channelId = 0; alice.channelId < 100; ++alice.channelId) {
        alice.Say(clip.Reply(0, 0));
    }
    EXPECT_EQ(States(us.cache, 0, 1), ".");
}

TEST_F(ServingTest, BoundsTheBacklogWhileTheTimerThreadStands) {
    clip.Describe(us.cache);
    clip.Store(us.cache, 0);
    // Queues more requests than the backlog takes before any event runs.
    for (size_t i = 0; i < UploadPeers::kMaxBacklog + 100; ++i) {
        alice.Say(DataReq{.count = 1});
    }
    RunEvents();
    // The 100 requests beyond the limit are dropped and not served later; the others upload one
    // full piece each.
    EXPECT_EQ(us.cache.GetFigures().counters.upload, int64_t{UploadPeers::kMaxBacklog} * kPieceSize);
}

}  // namespace
}  // namespace vexp2p
