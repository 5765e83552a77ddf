// Reads the input as one datagram and as a TCP stream.
#include <cstdlib>
#include <vector>

#include "protocol/FrameReader.h"

namespace {

// The bodies of the frames before the first failure.
std::vector<std::string> ReadStream(std::string_view stream, size_t readSize) {
    std::vector<std::string> bodies;
    videocomm::FrameReader reader;
    CVideoPacket packet;
    // `readSize` must not be zero for a stream with bytes, or the offset would stand still. The
    // empty input does pass 0, but then the loop has no turn.
    for (size_t offset = 0; offset < stream.size(); offset += readSize) {
        reader.Append(stream.substr(offset, readSize));
        // One read may finish several frames, so the reader is emptied before the next append. An
        // empty result means that it needs more bytes.
        while (const auto result = reader.Next(packet)) {
            if (*result != CVideoPacket::Result::Ok) {
                return bodies;
            }
            bodies.push_back(packet.header.body);
        }
    }
    return bodies;
}

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> bodies = ReadStream(input, size);
    Require(ReadStream(input, 3) == bodies);

    CVideoPacket packet;
    if (packet.decode(input) == CVideoPacket::Result::Ok) {
        // What is accepted as one datagram must also be a stream of exactly that one frame.
        Require(bodies == std::vector{packet.header.body});
        std::string frame;
        if (packet.encode(frame) == CVideoPacket::Result::Ok) {
            // `value()` throws if the written frame cannot be parsed, which ends the run as a
            // failed check does.
            Require(videocomm::ParseFrame(frame).value().body == packet.header.body);
        }
    }
    return 0;
}
