#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Buffer.h"
#include "protocol/WirkOutputStream.h"
#include "protocol/WirkTypes.h"

namespace vorl {

class WirkInputStream;

// Replaces the whole record: what the input leaves out has its default afterwards.
template <Record T>
void readFrom(T& record, WirkInputStream& in) {
    record = T{};
    T::Fields(record, in);
}

// The decoder of one message; a plain value, used by one thread. It never goes back, so fields must be read in
// ascending tag order. Malformed input throws a WirkDecodeException; well-formed input never does. The memory and the
// stack that it uses are bounded by the input's size and kMaxSkipDepth, not by the numbers that the input claims.
class WirkInputStream : public BufferReader {
public:
    // How deeply the lists, maps and structs of an unknown field may nest. Known records nest five deep at most.
    static constexpr int kMaxSkipDepth = 32;

    struct FieldHead {
        FieldType type;
        uint8_t tag;
    };

    using BufferReader::BufferReader;

    FieldHead readFieldHead();

    // Whether a field with this tag comes next in the current struct, after skipping those with lower tags. Malformed
    // input on the way means that it does not. The field's head is left to be read.
    bool skipToTag(uint8_t tag);

    // Skips the payload of a field whose head has been read.
    void skipField(FieldType type, int depth = 0);

    // Skips the rest of the current struct, and its end.
    void skipToStructEnd(int depth = 0);

    // Each reader leaves `value` as it is when an optional field is absent.
    void read(int8_t& value, uint8_t tag, bool isRequired);
    void read(int16_t& value, uint8_t tag, bool isRequired);
    void read(int32_t& value, uint8_t tag, bool isRequired);
    void read(int64_t& value, uint8_t tag, bool isRequired);
    void read(float& value, uint8_t tag, bool isRequired);
    void read(double& value, uint8_t tag, bool isRequired);
    void read(std::string& value, uint8_t tag, bool isRequired);
    void read(ByteArray& value, uint8_t tag, bool isRequired);

    // Unsigned numbers are the low bits of the next wider signed type.
    void read(uint8_t& value, uint8_t tag, bool isRequired) { readCoded(value, tag, isRequired, As<int16_t>{}); }
    void read(uint16_t& value, uint8_t tag, bool isRequired) { readCoded(value, tag, isRequired, As<int32_t>{}); }
    void read(uint32_t& value, uint8_t tag, bool isRequired) { readCoded(value, tag, isRequired, As<int64_t>{}); }
    void read(bool& value, uint8_t tag, bool isRequired) { readCoded(value, tag, isRequired, As<int8_t>{}); }

    // The value need not be one that the enum names.
    template <class T>
    requires std::is_enum_v<T>
    void read(T& value, uint8_t tag, bool isRequired) {
        readCoded(value, tag, isRequired, As<std::underlying_type_t<T>>{});
    }

    template <class T>
    void read(std::vector<T>& list, uint8_t tag, bool isRequired) {
        if (enter(FieldType::List, "vector", tag, isRequired)) {
            // Grown as elements arrive: an element may be far larger in memory than on the wire.
            list.clear();
            for (int32_t left = readListCount(tag); left > 0; --left) {
                read(list.emplace_back(), 0, kRequired);
            }
        }
    }

    template <Record T>
    void read(T& record, uint8_t tag, bool isRequired) {
        if (enter(FieldType::StructBegin, "struct", tag, isRequired)) {
            readFrom(record, *this);
            skipToStructEnd();
        }
    }

    // What a record's field list calls.
    void required(uint8_t tag, auto& value) { read(value, tag, kRequired); }
    void optional(uint8_t tag, auto& value) { read(value, tag, kOptional); }
    void required(uint8_t tag, auto& value, auto codec) { readCoded(value, tag, kRequired, codec); }
    void optional(uint8_t tag, auto& value, auto codec) { readCoded(value, tag, kOptional, codec); }
    void unused(uint8_t tag, auto value, bool isRequired) { read(value, tag, isRequired); }

private:
    // Consumes the field's head and answers its type; nothing when an optional field is absent.
    std::optional<FieldType> find(uint8_t tag, bool isRequired, const char* absentSuffix = "");

    // The same for a field that can have one type only.
    bool enter(FieldType wanted, const char* name, uint8_t tag, bool isRequired);

    template <class T>
    void readInteger(T& value, FieldType widest, const char* name, uint8_t tag, bool isRequired);

    template <class T, class Codec>
    void readCoded(T& value, uint8_t tag, bool isRequired, Codec /*codec*/) {
        auto wire = Codec::ToWire(value);
        read(wire, tag, isRequired);
        value = Codec::template FromWire<T>(wire);
    }

    int32_t readCount();
    int32_t readListCount(uint8_t tag);
    std::string_view readSimpleList(uint8_t tag);
    void skipFields(int64_t count, int depth);
};

}  // namespace vorl
