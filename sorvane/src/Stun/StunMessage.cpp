#include "Stun/StunMessage.h"

#include <algorithm>
#include <random>

#include "protocol/Buffer.h"

namespace vexp2p::stun {
namespace {

using vorl::BufferReader;
using vorl::BufferWriter;

enum class Attribute : uint16_t {
    MappedAddress = 0x0001,
    ResponseAddress = 0x0002,
    ChangeRequest = 0x0003,
    SourceAddress = 0x0004,
    ChangedAddress = 0x0005,
    Username = 0x0006,
    Password = 0x0007,
    MessageIntegrity = 0x0008,
    ErrorCode = 0x0009,
    UnknownAttributes = 0x000A,
    ReflectedFrom = 0x000B,
    XorOnly = 0x0021,
    FirstOptional = 0x8000,
    XorMappedAddress = 0x8020,
    ServerName = 0x8022,
    SecondaryAddress = 0x8050,
};

constexpr size_t kHeaderSize = 20;
constexpr size_t kAttributeHeadSize = 4;
constexpr size_t kAddressSize = 8;
constexpr size_t kIntegritySize = 20;
constexpr size_t kMaxStringSize = 255;
constexpr size_t kStringAlignment = 4;
constexpr uint8_t kFamilyIPv4 = 1;
constexpr unsigned kFirstRandomPort = 16384;
constexpr unsigned kRandomPorts = 16384;

void PutAttributeHead(BufferWriter& out, Attribute type, uint16_t size) {
    out.writeNumber(static_cast<uint16_t>(type));
    out.writeNumber(size);
}

void PutAddress(BufferWriter& out, Attribute type, const std::optional<StunAddress4>& address) {
    if (address) {
        PutAttributeHead(out, type, kAddressSize);
        out.writeNumber(uint16_t{kFamilyIPv4});
        out.writeNumber(address->port);
        out.writeNumber(address->ip);
    }
}

std::optional<StunAddress4> ParseAddress(std::string_view value) {
    BufferReader in(value);
    if (value.size() != kAddressSize || static_cast<uint8_t>(in.readNumber<uint16_t>()) != kFamilyIPv4) {
        return std::nullopt;
    }
    const auto port = in.readNumber<uint16_t>();
    return StunAddress4{in.readNumber<uint32_t>(), port};
}

bool ParseAttribute(Attribute type, std::string_view value, StunMessage& message) {
    switch (type) {
        case Attribute::MappedAddress:
            return (message.mappedAddress = ParseAddress(value)).has_value();
        case Attribute::ChangedAddress:
            return (message.changedAddress = ParseAddress(value)).has_value();
        case Attribute::ChangeRequest:
            if (value.size() != sizeof(uint32_t)) {
                return false;
            }
            message.changeRequest = BufferReader(value).readNumber<uint32_t>();
            return true;
        case Attribute::ResponseAddress:
        case Attribute::SourceAddress:
        case Attribute::ReflectedFrom:
        case Attribute::XorMappedAddress:
        case Attribute::SecondaryAddress:
            return ParseAddress(value).has_value();
        case Attribute::Username:
        case Attribute::Password:
        case Attribute::ServerName:
            return value.size() <= kMaxStringSize && value.size() % kStringAlignment == 0;
        case Attribute::MessageIntegrity:
            return value.size() == kIntegritySize;
        case Attribute::ErrorCode:
        case Attribute::UnknownAttributes:
        case Attribute::XorOnly:
            return true;
        default:
            return type >= Attribute::FirstOptional;
    }
}

}  // namespace

StunMessage stunBuildReqSimple(ChangeFlags change, uint8_t testNumber) {
    StunMessage request{.changeRequest = change};
    // The id is all that tells the server's answer from a forged one, so it must not be guessable.
    std::random_device random;
    std::generate(request.id.begin(), request.id.end(), [&] { return static_cast<uint8_t>(random()); });
    request.id[0] = testNumber;
    return request;
}

std::string stunEncodeMessage(const StunMessage& message) {
    BufferWriter attributes;
    PutAddress(attributes, Attribute::MappedAddress, message.mappedAddress);
    if (message.changeRequest) {
        PutAttributeHead(attributes, Attribute::ChangeRequest, sizeof(uint32_t));
        attributes.writeNumber(*message.changeRequest);
    }
    PutAddress(attributes, Attribute::ChangedAddress, message.changedAddress);

    BufferWriter datagram;
    datagram.writeNumber(static_cast<uint16_t>(message.type));
    datagram.writeNumber(static_cast<uint16_t>(attributes.view().size()));
    for (const uint8_t byte : message.id) {
        datagram.writeNumber(byte);
    }
    datagram.writeBuf(attributes.view());
    return datagram.take();
}

bool stunParseMessage(std::string_view datagram, StunMessage& message) {
    message = {};
    if (datagram.size() < kHeaderSize) {
        return false;
    }
    // Every read follows a test of what is left, so none throws.
    BufferReader rest(datagram);
    const auto type = MessageType{rest.readNumber<uint16_t>()};
    if (rest.readNumber<uint16_t>() + kHeaderSize != datagram.size()) {
        return false;
    }
    message.type = type;
    for (uint8_t& byte : message.id) {
        byte = rest.readNumber<uint8_t>();
    }
    while (rest.remaining() >= kAttributeHeadSize) {
        const auto attribute = Attribute{rest.readNumber<uint16_t>()};
        const size_t size = rest.readNumber<uint16_t>();
        if (size > rest.remaining() || !ParseAttribute(attribute, rest.readBuf(size), message)) {
            return false;
        }
    }
    return rest.hasEnded();
}

uint16_t stunRandomPort() {
    return static_cast<uint16_t>(kFirstRandomPort + std::random_device{}() % kRandomPorts);
}

}  // namespace vexp2p::stun
