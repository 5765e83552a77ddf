// What the reader and the writer of the tagged encoding share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace vorl {

// The low nibble of a field's first byte. Numbers are big-endian.
enum class FieldType : uint8_t {
    Int8 = 0,
    Int16 = 1,
    Int32 = 2,
    Int64 = 3,
    Float = 4,
    Double = 5,
    ShortString = 6,  // 1-byte length, bytes
    LongString = 7,   // 4-byte length, bytes
    Map = 8,          // count field, then a key field and a value field for each entry; only ever skipped
    List = 9,         // count field, then the elements, all at tag 0
    StructBegin = 10,
    StructEnd = 11,
    Zero = 12,        // the 0 of any numeric type, without a payload
    SimpleList = 13,  // an Int8 head, count field, raw bytes
};

// The high nibble of the first byte is the tag. This value there says that the tag is the second byte.
inline constexpr uint8_t kExtendedTag = 15;

inline constexpr size_t kMaxStringSize = 100 << 20;

inline constexpr bool kRequired = true;
inline constexpr bool kOptional = false;

// Travels as a simple list; every other vector travels as a list of fields.
using ByteArray = std::vector<char>;

class WirkOutputStream;

template <class T>
concept Record = requires(const T& record, WirkOutputStream& out) {
    T::Fields(record, out);
};

// The codec for a number that travels as the bit pattern of another type.
template <class Wire>
struct As {
    static Wire ToWire(auto value) { return static_cast<Wire>(value); }

    template <class T>
    static T FromWire(Wire wire) {
        return static_cast<T>(wire);
    }
};

struct WirkException : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Thrown as it is when the input is too short.
struct WirkDecodeException : WirkException {
    using WirkException::WirkException;
};

// A field of a type that the reader cannot take.
struct WirkDecodeMismatch : WirkDecodeException {
    using WirkDecodeException::WirkDecodeException;
};

struct WirkDecodeRequireNotExist : WirkDecodeException {
    using WirkDecodeException::WirkDecodeException;
};

// A size or a nesting depth out of range.
struct WirkDecodeInvalidValue : WirkDecodeException {
    using WirkDecodeException::WirkDecodeException;
};

}  // namespace vorl
