// The tagged binary encoding that every wire record uses; this is the header to include.
//
// A record is a plain struct that lists its fields once, in ascending tag order. The list drives both directions:
//
//     struct Example {
//         int32_t id = 0;
//         std::string name{};
//
//         static void Fields(auto& self, auto& field) {
//             field.required(0, self.id);
//             field.optional(1, self.name);
//             field.unused(2, int64_t{}, vorl::kOptional);
//         }
//     };
//
// Writers write every field. `required` and `optional` tell a reader whether the field may be absent; an absent one
// keeps the member's default. An `unused` field has no member: the given value is written, and what is read is checked
// for its type and dropped. A fourth form, `field.required(tag, member, Codec{})`, sends a number in another shape
// than the one it is held in (see vorl::As).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/WirkInputStream.h"
#include "protocol/WirkOutputStream.h"

namespace vorl {

// For field lists: unused fields of one type at the tags `first` to `last`.
void UnusedRun(auto& field, int first, int last, const auto& value, bool isRequired) {
    for (int tag = first; tag <= last; ++tag) {
        field.unused(static_cast<uint8_t>(tag), value, isRequired);
    }
}

// The record's fields as one message. Empty, which no record is, when a string in it is over kMaxStringSize.
template <Record T>
std::string Encode(const T& record) {
    try {
        WirkOutputStream out;
        writeTo(record, out);
        return out.take();
    } catch (const WirkException&) {
        return {};
    }
}

// Throws a WirkDecodeException for a malformed message.
template <Record T>
T DecodeOrThrow(std::string_view message) {
    WirkInputStream in(message);
    T record;
    readFrom(record, in);
    return record;
}

// Nothing for a malformed message. The record owns its bytes; it does not point into `message`.
template <Record T>
std::optional<T> Decode(std::string_view message) {
    try {
        return DecodeOrThrow<T>(message);
    } catch (const WirkException&) {
        return std::nullopt;
    }
}

// Decodes one required field of a message, and nothing behind it.
template <class T>
std::optional<T> DecodeField(std::string_view message, uint8_t tag) {
    try {
        T value{};
        WirkInputStream(message).read(value, tag, kRequired);
        return value;
    } catch (const WirkException&) {
        return std::nullopt;
    }
}

}  // namespace vorl
