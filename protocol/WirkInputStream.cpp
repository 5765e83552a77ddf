/*
 * Decodes tagged fields from a byte buffer, moving forward only. A typed read first calls find,
 * which skips fields with lower tags, consumes the head of the wanted one and answers its wire
 * type; the read then picks the payload's shape by that type or throws. Fields that no one asks
 * for are walked by skipField and its two helpers, which call each other for nested data. The read
 * position is the state they all share, so a head must be consumed before its payload.
 */
#include "protocol/WirkInputStream.h"

#include <bit>

#include "publiclib/Text.h"

namespace vorl {
namespace {

using publiclib::Format;

int Number(FieldType type) {
    return static_cast<int>(type);
}

[[noreturn]] void ThrowMismatch(const char* reader, uint8_t tag, FieldType found) {
    throw WirkDecodeMismatch(Format("read '%s' type mismatch, tag: %d, get type: %d.", reader, tag, Number(found)));
}

[[noreturn]] void ThrowAbsent(uint8_t tag, const char* suffix = "") {
    throw WirkDecodeRequireNotExist(Format("require field not exist, tag: %d%s", tag, suffix));
}

}  // namespace

// The low four bits hold the type and the high four the tag: 0x21 is tag 2 with type value 1. The
// tag value kExtendedTag means that the real tag is in the next byte.
WirkInputStream::FieldHead WirkInputStream::readFieldHead() {
    const auto first = readNumber<uint8_t>();
    const auto tag = static_cast<uint8_t>(first >> 4);
    return {static_cast<FieldType>(first & 0x0F), tag == kExtendedTag ? readNumber<uint8_t>() : tag};
}

bool WirkInputStream::skipToTag(uint8_t tag) {
    try {
        while (!hasEnded()) {
            // The head is read on a copy, so that this object still stands before it when the
            // search stops. With tags 0 and 2 in the input and 1 wanted, field 0 is skipped, the
            // answer is false, and field 2 is still there for the next call.
            WirkInputStream ahead = *this;
            const FieldHead head = ahead.readFieldHead();
            // Tested before the tag, because the tag of an end marker is no field's tag. The
            // marker stays unread for skipToStructEnd.
            if (head.type == FieldType::StructEnd) {
                return false;
            }
            if (head.tag >= tag) {
                return head.tag == tag;
            }
            *this = ahead;
            skipField(head.type);
        }
    } catch (const WirkDecodeException&) {
        // Damage met while skipping counts as absence: find then throws for a required field, and
        // an optional one keeps its value.
        return false;
    }
    return false;
}

void WirkInputStream::skipField(FieldType type, int depth) {
    // Lists, maps and structs add one level each, so this bounds the recursion and with it the
    // stack.
    if (depth > kMaxSkipDepth) {
        throw WirkDecodeInvalidValue(Format("skipField nested too deeply, over %d.", kMaxSkipDepth));
    }
    switch (type) {
        case FieldType::Int8:
            return skip(sizeof(int8_t));
        case FieldType::Int16:
            return skip(sizeof(int16_t));
        case FieldType::Int32:
        case FieldType::Float:
            return skip(sizeof(int32_t));
        case FieldType::Int64:
        case FieldType::Double:
            return skip(sizeof(int64_t));
        case FieldType::ShortString:
            return skip(readNumber<uint8_t>());
        case FieldType::LongString:
            return skip(readNumber<uint32_t>());
        case FieldType::Map:
            // A map entry is two fields, key and value. The product is 64 bits wide because a
            // count of 2^30 or more would overflow an int32_t when doubled.
            return skipFields(int64_t{2} * readCount(), depth + 1);
        case FieldType::List:
            return skipFields(readCount(), depth + 1);
        case FieldType::StructBegin:
            return skipToStructEnd(depth + 1);
        case FieldType::StructEnd:
        case FieldType::Zero:
            // Neither has a payload; the head says it all.
            return;
        case FieldType::SimpleList:
            // A simple list is a second head, which must say Int8, then a count field, then the
            // raw bytes.
            if (const FieldType inner = readFieldHead().type; inner != FieldType::Int8) {
                throw WirkDecodeMismatch(
                    Format("skipField with invalid type, type value: %d, %d.", Number(type), Number(inner)));
            }
            // A negative count runs to the end of the input, never backwards.
            return skip(static_cast<uint32_t>(readCount()));
    }
    // Four type bits can hold 16 values and the switch names 14, so a damaged head can get here.
    throw WirkDecodeMismatch(Format("skipField with invalid type, type value:%d.", Number(type)));
}

void WirkInputStream::skipFields(int64_t count, int depth) {
    // Each round reads at least a head, so an inflated count fails at the end of the input instead
    // of running on. A count of zero or below skips nothing.
    for (; count > 0; --count) {
        skipField(readFieldHead().type, depth);
    }
}

void WirkInputStream::skipToStructEnd(int depth) {
    // The ends of nested structs are consumed by the recursion in skipField, so the first end seen
    // here belongs to the current struct.
    for (FieldHead head = readFieldHead(); head.type != FieldType::StructEnd; head = readFieldHead()) {
        skipField(head.type, depth);
    }
}

std::optional<FieldType> WirkInputStream::find(uint8_t tag, bool isRequired, const char* absentSuffix) {
    if (skipToTag(tag)) {
        // skipToTag left the head unread, so it is consumed here and the position is at the
        // payload.
        return readFieldHead().type;
    }
    if (isRequired) {
        ThrowAbsent(tag, absentSuffix);
    }
    return std::nullopt;
}

bool WirkInputStream::enter(FieldType wanted, const char* name, uint8_t tag, bool isRequired) {
    const auto type = find(tag, isRequired);
    // There is no leniency for Zero here, unlike in the number readers: an empty list or struct
    // still needs its own type.
    if (type && *type != wanted) {
        ThrowMismatch(name, tag, *type);
    }
    return type.has_value();
}

template <class T>
void WirkInputStream::readInteger(T& value, FieldType widest, const char* name, uint8_t tag, bool isRequired) {
    // The suffix only changes the text of the exception.
    const auto type = find(tag, isRequired, widest == FieldType::Int8 ? "." : "");
    if (!type) {
        return;
    }
    // Must precede the comparison with `widest`, which takes the integer types to be ordered by
    // width and would not treat Zero as a number.
    if (*type == FieldType::Zero) {
        value = 0;
    } else if (*type > widest) {
        ThrowMismatch(name, tag, *type);
    } else {
        // Any width up to `widest` is taken, since the writer picks the narrowest that fits: an
        // int64_t of 300 arrives as Int16. Signed reads keep the sign, so the byte 0xFF becomes
        // -1.
        value = static_cast<T>(*type == FieldType::Int8    ? int64_t{readNumber<int8_t>()}
                               : *type == FieldType::Int16 ? readNumber<int16_t>()
                               : *type == FieldType::Int32 ? readNumber<int32_t>()
                                                           : readNumber<int64_t>());
    }
}

// Refuses wider types even if the value would fit: a 5 sent as Int16 is a mismatch.
void WirkInputStream::read(int8_t& value, uint8_t tag, bool isRequired) {
    readInteger(value, FieldType::Int8, "Char", tag, isRequired);
}

void WirkInputStream::read(int16_t& value, uint8_t tag, bool isRequired) {
    readInteger(value, FieldType::Int16, "Short", tag, isRequired);
}

void WirkInputStream::read(int32_t& value, uint8_t tag, bool isRequired) {
    readInteger(value, FieldType::Int32, "Int32", tag, isRequired);
}

void WirkInputStream::read(int64_t& value, uint8_t tag, bool isRequired) {
    readInteger(value, FieldType::Int64, "Int64", tag, isRequired);
}

void WirkInputStream::read(float& value, uint8_t tag, bool isRequired) {
    const auto type = find(tag, isRequired);
    // An absent optional field compares unequal to every type, so it passes all the branches and
    // leaves `value` alone.
    if (type == FieldType::Zero) {
        value = 0;
    } else if (type == FieldType::Float) {
        value = std::bit_cast<float>(readNumber<uint32_t>());
    } else if (type) {
        ThrowMismatch("Float", tag, *type);
    }
}

void WirkInputStream::read(double& value, uint8_t tag, bool isRequired) {
    const auto type = find(tag, isRequired);
    if (type == FieldType::Zero) {
        value = 0;
    } else if (type == FieldType::Float) {
        // A float widens to double without loss. The float reader has no opposite case and refuses
        // a Double.
        value = std::bit_cast<float>(readNumber<uint32_t>());
    } else if (type == FieldType::Double) {
        value = std::bit_cast<double>(readNumber<uint64_t>());
    } else if (type) {
        ThrowMismatch("Double", tag, *type);
    }
}

void WirkInputStream::read(std::string& value, uint8_t tag, bool isRequired) {
    const auto type = find(tag, isRequired);
    if (type == FieldType::ShortString) {
        // The assignment copies the bytes, so the string does not depend on the input buffer. An
        // empty string is a ShortString of size 0, not Zero.
        value = readBuf(readNumber<uint8_t>());
    } else if (type == FieldType::LongString) {
        const auto size = readNumber<uint32_t>();
        if (size > kMaxStringSize) {
            throw WirkDecodeInvalidValue(Format("invalid string size, tag: %d, size: %d", tag, static_cast<int>(size)));
        }
        value = readBuf(size);
    } else if (type) {
        ThrowMismatch("string", tag, *type);
    }
}

// Takes both shapes of a byte array: raw bytes in a SimpleList, or a List in which each byte is a
// field of its own with tag 0.
void WirkInputStream::read(ByteArray& value, uint8_t tag, bool isRequired) {
    const auto type = find(tag, isRequired);
    if (type == FieldType::SimpleList) {
        const std::string_view bytes = readSimpleList(tag);
        value.assign(bytes.begin(), bytes.end());
    } else if (type == FieldType::List) {
        value.resize(static_cast<size_t>(readListCount(tag)));
        for (char& byte : value) {
            readCoded(byte, 0, kRequired, As<int8_t>{});
        }
    } else if (type) {
        throw WirkDecodeMismatch(Format("type mismatch, tag: %d, type: %d", tag, Number(*type)));
    }
}

// A count is itself an integer field with tag 0, so it too can come in any width up to Int32, or
// as Zero.
int32_t WirkInputStream::readCount() {
    int32_t count = 0;
    read(count, 0, kRequired);
    return count;
}

int32_t WirkInputStream::readListCount(uint8_t tag) {
    // The sign is tested before the cast to size_t below, which would turn -1 into a huge number.
    // A count of 1000 with 10 bytes left fails before the caller allocates anything.
    const int32_t count = readCount();
    if (count < 0) {
        throw WirkDecodeInvalidValue(
            Format("invalid size, tag: %d, type: %d, size: %d", tag, Number(FieldType::List), count));
    }
    // Every element takes a byte at least, so one of them would be missing.
    if (static_cast<size_t>(count) > remaining()) {
        ThrowAbsent(0);
    }
    return count;
}

std::string_view WirkInputStream::readSimpleList(uint8_t tag) {
    const int outer = Number(FieldType::SimpleList);
    const FieldType inner = readFieldHead().type;
    if (inner != FieldType::Int8) {
        throw WirkDecodeMismatch(Format("type mismatch, tag: %d, type: %d, %d", tag, outer, Number(inner)));
    }
    const int32_t count = readCount();
    if (count < 0) {
        throw WirkDecodeInvalidValue(
            Format("invalid size, tag: %d, type: %d, %d, size: %d", tag, outer, Number(inner), count));
    }
    // This is a view into the input; the caller copies it.
    return readBuf(static_cast<size_t>(count));
}

}  // namespace vorl
