/*
 * Writes integers, strings and byte arrays as tagged fields. The value, not its C++ type, picks
 * the wire type of an integer or string, which is why WirkInputStream accepts several types for
 * one field.
 */
#include "protocol/WirkOutputStream.h"

#include "publiclib/Text.h"

namespace vorl {

void WirkOutputStream::writeInteger(int64_t value, uint8_t tag) {
    // Zero is the head alone. Otherwise the narrowest fit wins: 127 goes out as Int8, 128 as
    // Int16.
    if (value == 0) {
        writeFieldHead(FieldType::Zero, tag);
    } else if (std::in_range<int8_t>(value)) {
        writeFixed(FieldType::Int8, static_cast<int8_t>(value), tag);
    } else if (std::in_range<int16_t>(value)) {
        writeFixed(FieldType::Int16, static_cast<int16_t>(value), tag);
    } else if (std::in_range<int32_t>(value)) {
        writeFixed(FieldType::Int32, static_cast<int32_t>(value), tag);
    } else {
        writeFixed(FieldType::Int64, value, tag);
    }
}

void WirkOutputStream::write(std::string_view text, uint8_t tag) {
    const size_t size = text.size();
    // Tested before anything is written, so a refused string leaves no partial field behind.
    if (size > kMaxStringSize) {
        throw WirkDecodeInvalidValue(
            publiclib::Format("invalid string size, tag: %d, size: %u", tag, static_cast<unsigned>(size)));
    }
    // Up to 255 bytes take a one-byte size; from 256 on it takes four.
    if (std::in_range<uint8_t>(size)) {
        writeFixed(FieldType::ShortString, static_cast<uint8_t>(size), tag);
    } else {
        writeFixed(FieldType::LongString, static_cast<uint32_t>(size), tag);
    }
    writeBuf(text);
}

void WirkOutputStream::write(const ByteArray& bytes, uint8_t tag) {
    writeFieldHead(FieldType::SimpleList, tag);
    // The inner head and the count both have tag 0, as readSimpleList and readCount expect.
    writeFieldHead(FieldType::Int8, 0);
    writeInteger(static_cast<int64_t>(bytes.size()), 0);
    writeBuf({bytes.data(), bytes.size()});
}

}  // namespace vorl
