#pragma once

#include <bit>
#include <concepts>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/Buffer.h"
#include "protocol/WirkTypes.h"

namespace vorl {

template <Record T>
void writeTo(const T& record, WirkOutputStream& out) {
    T::Fields(record, out);
}

// The encoder of one message; a plain value, used by one thread. Fields must be written in ascending tag order.
class WirkOutputStream : public BufferWriter {
public:
    void writeFieldHead(FieldType type, uint8_t tag) {
        writeNumber(static_cast<uint8_t>(std::min(tag, kExtendedTag) << 4 | static_cast<uint8_t>(type)));
        if (tag >= kExtendedTag) {
            writeNumber(tag);
        }
    }

    // An integer takes the smallest signed type that holds its value, whatever type it has here.
    template <std::integral T>
    void write(T value, uint8_t tag) {
        static_assert(std::is_signed_v<T> || sizeof(T) < sizeof(int64_t), "no wire type holds every uint64_t");
        writeInteger(value, tag);
    }

    template <class T>
    requires std::is_enum_v<T>
    void write(T value, uint8_t tag) { write(static_cast<std::underlying_type_t<T>>(value), tag); }

    void write(float value, uint8_t tag) { writeFixed(FieldType::Float, std::bit_cast<uint32_t>(value), tag); }
    void write(double value, uint8_t tag) { writeFixed(FieldType::Double, std::bit_cast<uint64_t>(value), tag); }

    // Throws WirkDecodeInvalidValue, having written nothing, for more than kMaxStringSize bytes.
    void write(std::string_view text, uint8_t tag);

    void write(const ByteArray& bytes, uint8_t tag);

    template <class T>
    void write(const std::vector<T>& list, uint8_t tag) {
        writeFieldHead(FieldType::List, tag);
        writeInteger(static_cast<int64_t>(list.size()), 0);
        for (const T& element : list) {
            write(element, 0);
        }
    }

    template <Record T>
    void write(const T& record, uint8_t tag) {
        writeFieldHead(FieldType::StructBegin, tag);
        writeTo(record, *this);
        writeFieldHead(FieldType::StructEnd, 0);
    }

    // What a record's field list calls.
    void required(uint8_t tag, const auto& value) { write(value, tag); }
    void optional(uint8_t tag, const auto& value) { write(value, tag); }
    void required(uint8_t tag, auto value, auto codec) { write(codec.ToWire(value), tag); }
    void optional(uint8_t tag, auto value, auto codec) { write(codec.ToWire(value), tag); }
    void unused(uint8_t tag, const auto& value, bool /*isRequired*/) { write(value, tag); }

private:
    void writeInteger(int64_t value, uint8_t tag);

    void writeFixed(FieldType type, std::integral auto payload, uint8_t tag) {
        writeFieldHead(type, tag);
        writeNumber(payload);
    }
};

}  // namespace vorl
