// The engine and the test bed share each field list, so only bytes written out by hand can show a wrong one.
#include <gtest/gtest.h>

#include "protocol/DebugInfo.h"
#include "protocol/PeerProtocol.h"
#include "protocol/PunchProtocol.h"
#include "protocol/TorrentProtocol.h"
#include "protocol/TrackerProtocol.h"
#include "protocol/UptestProtocol.h"
#include "tests/support/Support.h"

namespace {

using publiclib::Endpoint;
using support::FromHex;
using support::ToHex;

// The record is written as these bytes, and reading them loses nothing.
template <class T>
void ExpectWire(const T& record, const std::string& hex) {
    const std::string expected = ToHex(FromHex(hex));
    EXPECT_EQ(ToHex(vorl::Encode(record)), expected);
    EXPECT_EQ(ToHex(vorl::Encode(vorl::DecodeOrThrow<T>(FromHex(hex)))), expected);
}

template <class T>
std::optional<T> Decode(const std::string& hex) {
    return vorl::Decode<T>(FromHex(hex));
}

template <class T>
PeerProtocol::PacketHead PeerHead() {
    return {.command = T::kCommand, .version = "v", .platform = 2, .channelId = 3, .peerId = 4, .key = "k"};
}

std::string PeerHeadHex(const std::string& command) {
    return "1A 10 01 20 " + command + " 36 01 76 40 02 50 03 60 04 76 01 6B 0B ";
}

TEST(PeerRecords, HaveTheirExactBytes) {
    using namespace PeerProtocol;
    ExpectWire(HelloReq{PeerHead<HelloReq>(), "k"}, PeerHeadHex("01") + "2C 36 01 6B 4C");
    ExpectWire(HelloRsp{PeerHead<HelloRsp>(), 9, "", HelloResult::Refused}, PeerHeadHex("02") + "20 09 36 00 4C 50 01");
    ExpectWire(BitmapReq{PeerHead<BitmapReq>(), "k", 5, 6}, PeerHeadHex("03") + "26 01 6B 30 05 40 06");
    ExpectWire(
        BitmapRsp{PeerHead<BitmapRsp>(), BitmapResult::Ok, "k", 5, 1, {7}, {{5, 9, {7, 1}}}},
        PeerHeadHex("04") + "2C 36 01 6B 40 05 50 01 69 00 01 00 07 79 00 01 0A 10 05 20 09 39 00 02 00 07 00 01 0B");
    ExpectWire(DataReq{{.command = DataReq::kCommand, .channelId = 1}, "", 2, 3, 4},
               "1A 10 01 20 05 36 00 4C 50 01 6C 76 00 0B 26 00 30 02 40 03 50 04");
    ExpectWire(DataRsp{PeerHead<DataRsp>(), DataResult::Ok, "k", 5, 6, 7, 2, {'a', 'b'}, 0x80000001},
               PeerHeadHex("06") + "2C 36 01 6B 40 05 50 06 60 07 70 02 8D 00 00 02 61 62 93 00 00 00 00 80 00 00 01");
    ExpectWire(ByeReq{PeerHead<ByeReq>()}, PeerHeadHex("0D") + "2C");
    ExpectWire(ByeRsp{PeerHead<ByeRsp>()}, PeerHeadHex("0E") + "2C");
}

TEST(PeerRecords, AnOlderPeerMayLeaveOutTheOptionalFieldsOnly) {
    using namespace PeerProtocol;
    const std::string head = "1A 10 01 20 06 36 00 4C 5C 6C 0B ";
    EXPECT_EQ(Decode<HelloRsp>(head + "2C 36 00 4C").value().result, HelloResult::Accepted);
    EXPECT_EQ(Decode<BitmapReq>(head + "26 00").value().count, 0);
    EXPECT_EQ(Decode<BitmapRsp>(head + "2C 36 00 4C 50 01 69 00 01 00 07").value().firstWords.at(0), 7U);
    EXPECT_EQ(Decode<DataRsp>(head + "2C 36 00 4C 5C 6C 7C 8D 00 0C").value().checkWord, 0U);
    EXPECT_FALSE(Decode<DataRsp>(head + "2C 36 00 4C 5C 6C 7C"));
    EXPECT_FALSE(Decode<DataReq>(head + "26 00 3C 4C"));

    EXPECT_EQ(PeekHead(FromHex(head + "FF")).value().command, Command::DataRsp);
    EXPECT_FALSE(PeekHead(FromHex("1A 10 01 20 06 36 00 4C 5C 0B")));
    EXPECT_FALSE(PeekHead(FromHex("10 01")));
}

TEST(PunchRecords, HaveTheirExactBytes) {
    using namespace vexp2p::PunchProtocol;
    ExpectWire(LoginReq{{.command = Command::LoginReq, .version = "1.2.3"}, 5},
               "1A 1C 2C 36 05 31 2E 32 2E 33 0B 20 05");
    ExpectWire(HeartBeatReq{{.command = Command::HeartBeatReq}, 5}, "1A 1C 20 05 36 00 0B 20 05 3C 4C 5C");
    ExpectWire(HeartBeatRsp{{.command = Command::HeartBeatRsp}, Result::LoginAgain, "h", 8000},
               "1A 1C 20 06 36 00 0B 20 FE 36 01 68 41 1F 40");
    ExpectWire(RelayDataRsp{{.command = RelayAnswerTo(Command::ForwardedRelayReq)}, 3},
               "1A 1C 20 08 36 00 0B 20 03 3C");

    const std::string allButTheLastField = "1A 1C 20 0B 36 00 0B 20 03 36 01 61 40 04 50 05 66 01 62";
    ExpectWire(RelayDataReq{{.command = Command::RelayReq}, 3, "a", 4, 5, "b", 6}, allButTheLastField + " 70 06");
    EXPECT_FALSE(Decode<RelayDataReq>(allButTheLastField));
    EXPECT_EQ(PeekHead(FromHex("1A 10 01 20 02 0B")).value().marker, 1);
}

TEST(TrackerRecords, RequestsHaveTheirExactBytes) {
    using namespace p2p_server;
    const std::string version = "0A 06 01 76 0B ";
    ExpectWire(LoginRequest{{"v"}, "g", {0xC0A80102, 1863}}, version + "16 01 67 26 00 3C 42 02 01 A8 C0 51 47 07");
    ExpectWire(LoginRequest{{"v"}, "", {0x0A0000C8, 0x00FF}},
               version + "16 00 26 00 3C 43 00 00 00 00 C8 00 00 0A 52 00 00 FF 00");
    ExpectWire(LogoutRequest{{"v"}}, version);
    ExpectWire(HeartBeatRequest{{"v"}, 3, {0x01020304, 8000}, {0xC0A80102, 1863}, 9, true},
               version +
                   "1C 2C 3C 4C 50 03 6C 72 04 03 02 01 81 40 1F 96 00 B2 02 01 A8 C0 C1 47 07 DC EC F0 0F 01 "
                   "FC 10 FC 11 FC 12 FC 13 FC 14 FC 15 FC 16 FC 17 FC 18 FC 19 FC 1A FC 1B FC 1C FC 1D FC 1E FC 1F "
                   "FC 20 FC 21 FC 22 F0 23 09 FC 24 F0 25 01");
    ExpectWire(ReportResourceRequest{{"v"}, {"7"}, {{"8"}}, true},
               version + "19 00 01 06 01 37 29 00 01 0A 06 01 38 1C 2C 36 00 0B 39 0C 40 01");
    ExpectWire(QrySeedRequest{{"v"}, "7", 30}, version + "16 01 37 20 1E 36 00 49 0C");
}

TEST(TrackerRecords, RepliesHaveTheirExactBytes) {
    using namespace p2p_server;
    const Endpoint address{0x01020304, 8000};
    ExpectWire(LoginResponse{Result::Redirect, 5, "k", {50, 3}, {{{address}}, {}}, address},
               "01 01 2E 10 05 26 01 6B 3A 00 32 10 03 2C 0B 4A 09 00 01 0A 02 04 03 02 01 11 40 1F 0B 19 0C 0B "
               "52 04 03 02 01 61 40 1F 7C");
    ExpectWire(HeartBeatResponse{Result::SessionInvalid}, "01 27 13 1C 2C");
    ExpectWire(ReportResourceResponse{}, "0C");

    const std::string upToTheUin =
        "0C 1C 26 01 37 3A 09 00 01 0A 00 09 10 03 20 01 30 02 42 04 03 02 01 51 40 1F 60 03 70 04 ";
    const SeedInfo seed{9, 3, {0x01000000, 0x0200}, address, {0x03000000, 0x0400}, 5};
    ExpectWire(QrySeedResponse{Result::Ok, "7", {{seed}}}, upToTheUin + "80 05 0B 0B 4C");

    EXPECT_FALSE(Decode<QrySeedResponse>(upToTheUin + "0B 0B"));
    EXPECT_TRUE(Decode<QrySeedResponse>("0C 1C 26 00").value().list.seeds.empty());
    EXPECT_EQ(Decode<LoginResponse>("0C").value().settings.heartbeatInterval, 0);
    EXPECT_FALSE(Decode<LoginResponse>("0C 3A 00 32 10 03 0B"));
    EXPECT_TRUE(Decode<HeartBeatResponse>("0C"));
}

TEST(TorrentRecords, HaveTheirExactBytes) {
    using namespace zkr_read_write;
    ExpectWire(HlsGetTorrentReq{"k", 1, 2}, "0C 16 01 6B 20 01 30 02");
    ExpectWire(HlsGetTorrentResp{1, "k", {"f"}, {2}, {"f", {3}, {{4, 5, 6, 7, "a", {"b"}}}}},
               "00 01 1C 26 01 6B 39 00 01 06 01 66 49 00 01 00 02 5A 0C 16 01 66 2C 39 00 01 00 03 46 00 "
               "59 00 01 0A 00 04 10 05 20 06 30 07 46 01 61 59 00 01 06 01 62 0B 0B");
}

TEST(UptestRecords, HaveTheirExactBytes) {
    using namespace uptest_server;
    ExpectWire(ServerLoginRequest{}, "1C 2C");
    ExpectWire(ServerLoginResponse{LoginResult::GoAhead, 2, 3, 4}, "11 27 1A 20 02 30 03 40 04");
    ExpectWire(UploadData{true, "A"}, "10 01 26 01 41");
    ExpectWire(UploadResult{true, 2.0}, "10 01 25 40 00 00 00 00 00 00 00");
    EXPECT_EQ(Decode<ServerLoginResponse>("11 27 1C").value().result, LoginResult::Busy);
    EXPECT_FALSE(Decode<UploadResult>("1C").value().ok);
}

TEST(DebugRecords, HaveTheirExactBytes) {
    ExpectWire(DebugInfo::PieceInfo{}, "1A 1C 20 01 0B 26 00 39 0C");
    ExpectWire(DebugInfo::PieceInfo{"t", {{"5", 6, 1.5F, {4, 64}, true}}},
               "1A 1C 20 01 0B 26 01 74 39 00 01 0A 16 01 35 20 06 34 3F C0 00 00 4D 00 00 02 04 40 50 01 0B");
}

}  // namespace
