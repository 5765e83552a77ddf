#include "Stun/StunMessage.h"

#include <algorithm>
#include <random>

namespace vexp2p::stun {
namespace {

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
constexpr uint8_t kFamilyIPv4 = 1;

template <class Number>
void Put(std::string& out, Number value) {
    for (size_t byte = sizeof value; byte-- > 0;) {
        out += static_cast<char>(static_cast<uint32_t>(value) >> (8 * byte));
    }
}

// `in` must hold the number.
template <class Number>
Number Take(std::string_view& in) {
    uint32_t value = 0;
    for (const char byte : in.substr(0, sizeof(Number))) {
        value = (value << 8) | static_cast<uint8_t>(byte);
    }
    in.remove_prefix(sizeof(Number));
    return static_cast<Number>(value);
}

void PutAddress(std::string& out, Attribute type, const std::optional<StunAddress4>& address) {
    if (address) {
        Put(out, type);
        Put<uint16_t>(out, kAddressSize);
        Put<uint16_t>(out, kFamilyIPv4);
        Put(out, address->port);
        Put(out, address->ip);
    }
}

std::optional<StunAddress4> ParseAddress(std::string_view value) {
    if (value.size() != kAddressSize || static_cast<uint8_t>(Take<uint16_t>(value)) != kFamilyIPv4) {
        return std::nullopt;
    }
    const auto port = Take<uint16_t>(value);
    return StunAddress4{Take<uint32_t>(value), port};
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
            message.changeRequest = Take<uint32_t>(value);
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
            return value.size() <= kMaxStringSize && value.size() % 4 == 0;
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
    std::string attributes;
    PutAddress(attributes, Attribute::MappedAddress, message.mappedAddress);
    if (message.changeRequest) {
        Put(attributes, Attribute::ChangeRequest);
        Put<uint16_t>(attributes, sizeof(uint32_t));
        Put(attributes, *message.changeRequest);
    }
    PutAddress(attributes, Attribute::ChangedAddress, message.changedAddress);

    std::string datagram;
    Put(datagram, message.type);
    Put(datagram, static_cast<uint16_t>(attributes.size()));
    datagram.append(message.id.begin(), message.id.end());
    return datagram + attributes;
}

bool stunParseMessage(std::string_view datagram, StunMessage& message) {
    message = {};
    if (datagram.size() < kHeaderSize) {
        return false;
    }
    std::string_view rest = datagram;
    const auto type = Take<MessageType>(rest);
    if (Take<uint16_t>(rest) + kHeaderSize != datagram.size()) {
        return false;
    }
    message.type = type;
    for (uint8_t& byte : message.id) {
        byte = Take<uint8_t>(rest);
    }
    while (rest.size() >= kAttributeHeadSize) {
        const auto attribute = Take<Attribute>(rest);
        const size_t size = Take<uint16_t>(rest);
        if (size > rest.size() || !ParseAttribute(attribute, rest.substr(0, size), message)) {
            return false;
        }
        rest.remove_prefix(size);
    }
    return rest.empty();
}

uint16_t stunRandomPort() {
    return static_cast<uint16_t>((std::random_device{}() | 0x4000) & 0x7FFF);
}

}  // namespace vexp2p::stun
