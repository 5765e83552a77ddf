#include "protocol/VideoPacket.h"

#include <gtest/gtest.h>

#include "protocol/FrameReader.h"
#include "protocol/UptestProtocol.h"
#include "tests/support/Support.h"

namespace {

using support::FromHex;
using support::ToHex;
using videocomm::Command;
using Result = CVideoPacket::Result;

constexpr size_t kMax = CVideoPacket::kMaxPacketLen;

std::string Frame(std::string body) {
    CVideoPacket packet;
    packet.setBody(std::move(body));
    std::string frame;
    EXPECT_EQ(packet.encode(frame), Result::Ok);
    return frame;
}

// A frame around a header of fewer than 239 bytes.
std::string Wrap(const std::string& headerHex) {
    const std::string header = FromHex(headerHex);
    return FromHex("26 00 00 00") + static_cast<char>(header.size() + 17) + '\1' + std::string(10, '\0') + header + '(';
}

std::string With(std::string bytes, size_t index, char byte) {
    bytes.at(index) = byte;
    return bytes;
}

TEST(VideoPacket, ATrackerRequestHasItsExactBytes) {
    const auto frame =
        videocomm::BuildFrame({5, Command::TrackerLogin, true, 6, 7}, uptest_server::ServerLoginRequest{}, {{"k", 5}});
    EXPECT_EQ(ToHex(frame.value()),
              ToHex(Wrap("0A 00 05 11 E9 A4 2C 30 01 4C 50 06 60 07 7C 8C 0B "
                         "1A 0C 1C 2C 3C 4C 56 00 66 00 76 00 86 00 9C A6 00 B6 00 CC DC EC FC 0F "
                         "FA 10 06 00 16 00 2C 3C 4C 56 00 6C 7C 8C 96 00 0B F6 11 00 "
                         "FA 12 06 00 16 00 2C 36 00 4C 56 00 66 00 76 00 86 00 0B 0B "
                         "29 00 01 0A 16 00 2C 36 01 6B 40 05 56 00 6C 70 01 0B 36 02 1C 2C 49 0C")));

    const auto header = videocomm::ParseFrame(*frame).value();
    EXPECT_EQ(header.basic.command, Command::TrackerLogin);
    EXPECT_EQ(header.tokens.at(0).key, "k");
    EXPECT_EQ(header.body, FromHex("1C 2C"));
}

TEST(VideoPacket, WhatTheEngineDoesNotUseIsPassedOver) {
    const auto header = videocomm::ParseFrame(
        Wrap("0A 0C 11 E9 A6 2C 3C 4C 5C 6C 96 01 61 0B "           // an unknown tag 9
             "1A 00 01 56 01 61 FA 10 06 01 61 16 00 0B FC 63 0B "  // access information, with an unknown tag 99
             "36 01 62 49 00 01 0A 10 01 36 01 61 0B 56 00"));      // the body, a command body, an unknown tag 5
    EXPECT_EQ(header.value().basic.command, Command::TrackerHeartBeat);
    EXPECT_EQ(header.value().body, "b");
}

TEST(VideoPacket, VersionAndReservedBytesAreKeptAndNotChecked) {
    const std::string frame = With(With(Frame("body"), 5, 9), 15, 'r');
    CVideoPacket packet;
    std::string again;
    ASSERT_EQ(packet.decode(frame), Result::Ok);
    ASSERT_EQ(packet.encode(again), Result::Ok);
    EXPECT_EQ(again, frame);
}

TEST(VideoPacket, DecodeNamesTheFirstFault) {
    const std::string good = Frame("body");
    const std::pair<std::string, Result> cases[] = {
        {good.substr(0, 16), Result::BadSize},
        {std::string(kMax + 1, '&'), Result::BadSize},
        {good + '(', Result::LengthMismatch},
        {With(good, 0, 'x') + 'x', Result::LengthMismatch},
        {Wrap(""), Result::BadHeader},
        {With(Wrap(""), 0, 'x'), Result::BadHeader},
        {Wrap("0A 0C 1C 2C 3C 4C 5C 6C 0B"), Result::BadHeader},
        // The end byte is not part of the header.
        {Wrap("0A 0C 1C 2C 3C 4C 5C 6C 0B 1A 0B 36 01"), Result::BadHeader},
        {With(good, 0, 'x'), Result::BadMarker},
        {With(good, good.size() - 1, 'x'), Result::BadMarker},
    };
    for (const auto& [frame, expected] : cases) {
        EXPECT_EQ(CVideoPacket().decode(frame), expected) << ToHex(frame.substr(0, 40));
    }
}

TEST(VideoPacket, FramesAndBodiesEndAtTwoMebibytes) {
    const size_t overhead = Frame(std::string(1000, 'a')).size() - 1000;
    std::string frame = Frame(std::string(kMax - overhead, 'a'));
    CVideoPacket packet;
    EXPECT_EQ(frame.size(), kMax);
    EXPECT_EQ(packet.decode(frame), Result::Ok);

    packet.setBody(std::string(kMax - overhead + 1, 'a'));
    EXPECT_EQ(packet.encode(frame), Result::BadSize);
    EXPECT_TRUE(frame.empty());

    packet.setBody(std::string(kMax, 'a'));
    EXPECT_EQ(packet.header.body.size(), kMax);
    packet.setBody(std::string(kMax + 1, 'a'));
    EXPECT_TRUE(packet.header.body.empty());
}

TEST(VideoPacket, CheckPacketFindsTheEndOfTheFirstFrame) {
    const std::string good = Frame("body");
    const std::pair<std::string, int> cases[] = {
        {good.substr(0, 4), 0},   {good.substr(0, good.size() - 1), 0},
        {"HTTP/1.1 400", 0},      {good + Frame("a longer body"), static_cast<int>(good.size())},
        {With(good, 4, 10), -1},  {With(good, 4, 0), -1},
        {With(good, 0, 'x'), -1}, {With(good, good.size() - 1, 'x'), -1},
    };
    for (const auto& [stream, expected] : cases) {
        EXPECT_EQ(CVideoPacket::checkPacket(stream), expected) << ToHex(stream);
    }
}

TEST(FrameReader, CutsFramesOutOfReadsOfAnySize) {
    const std::vector<std::string> bodies = {"one", support::RandomBytes(40000), "three"};
    const std::string stream = Frame(bodies[0]) + Frame(bodies[1]) + Frame(bodies[2]);
    for (const size_t readSize : {size_t{1}, size_t{1000}, stream.size()}) {
        videocomm::FrameReader reader;
        CVideoPacket packet;
        std::vector<std::string> received;
        for (size_t offset = 0; offset < stream.size(); offset += readSize) {
            reader.Append(stream.substr(offset, readSize));
            while (const auto result = reader.Next(packet)) {
                ASSERT_EQ(result, Result::Ok);
                received.push_back(packet.header.body);
            }
        }
        EXPECT_EQ(received, bodies) << readSize;
    }
}

TEST(FrameReader, DoesNotWaitForBytesThatCannotBecomeAFrame) {
    const std::pair<std::string, std::optional<Result>> cases[] = {
        {"H", Result::BadMarker},
        {FromHex("26 00 20 00 01"), Result::BadMarker},
        {FromHex("26 00 00 00 10"), Result::BadMarker},
        {FromHex("26 00 20 00 00"), std::nullopt},
        {Wrap(""), Result::BadHeader},
    };
    for (const auto& [stream, expected] : cases) {
        videocomm::FrameReader reader;
        CVideoPacket packet;
        reader.Append(stream);
        EXPECT_EQ(reader.Next(packet), expected) << ToHex(stream);
    }
}

}  // namespace
