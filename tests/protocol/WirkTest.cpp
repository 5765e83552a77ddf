#include "protocol/Wirk.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "tests/support/Support.h"

namespace {

using support::FromHex;
using support::ToHex;
using namespace vorl;

struct Pair {
    int32_t first = 7;
    std::string second{};

    bool operator==(const Pair&) const = default;

    static void Fields(auto& self, auto& field) {
        field.optional(1, self.first);
        field.required(3, self.second);
    }
};

template <class T>
T Read(const std::string& bytes, uint8_t tag = 1) {
    T value{};
    WirkInputStream(bytes).read(value, tag, kRequired);
    return value;
}

// `value` is written as these bytes, and they are read as `value`.
template <class T>
void ExpectWire(const T& value, uint8_t tag, const std::string& hex) {
    WirkOutputStream out;
    out.write(value, tag);
    EXPECT_EQ(ToHex(out.view()), ToHex(FromHex(hex)));
    EXPECT_EQ(Read<T>(FromHex(hex), tag), value) << hex;
}

// "<kind>: <text>" of the exception that `action` throws.
std::string Failure(const std::function<void()>& action) {
    try {
        action();
        return "no exception";
    } catch (const WirkDecodeMismatch& e) {
        return std::string("Mismatch: ") + e.what();
    } catch (const WirkDecodeRequireNotExist& e) {
        return std::string("Absent: ") + e.what();
    } catch (const WirkDecodeInvalidValue& e) {
        return std::string("Invalid: ") + e.what();
    } catch (const WirkDecodeException& e) {
        return std::string("Short: ") + e.what();
    }
}

template <class T>
std::string ReadFailure(const std::string& hex) {
    return Failure([&] { Read<T>(FromHex(hex)); });
}

std::string Repeat(const std::string& hex, int times) {
    const std::string once = FromHex(hex);
    std::string bytes;
    for (int i = 0; i < times; ++i) {
        bytes += once;
    }
    return bytes;
}

TEST(Wirk, IntegersTakeTheSmallestTypeAndHighTagsASecondByte) {
    ExpectWire<int32_t>(1, 1, "10 01");
    ExpectWire<int32_t>(0, 2, "2C");
    ExpectWire<int32_t>(300, 20, "F1 14 01 2C");
    ExpectWire<int8_t>(1, 14, "E0 01");
    ExpectWire<int8_t>(-1, 15, "F0 0F FF");
    ExpectWire<int16_t>(0, 255, "FC FF");
    ExpectWire<int64_t>(127, 0, "00 7F");
    ExpectWire<int64_t>(-128, 0, "00 80");
    ExpectWire<int64_t>(128, 0, "01 00 80");
    ExpectWire<int64_t>(-129, 0, "01 FF 7F");
    ExpectWire<int64_t>(32768, 0, "02 00 00 80 00");
    ExpectWire<int64_t>(-2147483648, 0, "02 80 00 00 00");
    ExpectWire<int64_t>(2147483648, 0, "03 00 00 00 00 80 00 00 00");
    ExpectWire(std::numeric_limits<int64_t>::min(), 0, "03 80 00 00 00 00 00 00 00");
    ExpectWire<uint8_t>(255, 0, "01 00 FF");
    ExpectWire<uint16_t>(65535, 0, "02 00 00 FF FF");
    ExpectWire<uint32_t>(0x80000000, 0, "03 00 00 00 00 80 00 00 00");
    ExpectWire(true, 0, "00 01");
}

TEST(Wirk, OtherTypesHaveTheirExactBytes) {
    ExpectWire(1.5F, 1, "14 3F C0 00 00");
    ExpectWire(0.0F, 1, "14 00 00 00 00");
    ExpectWire(-2.0, 1, "15 C0 00 00 00 00 00 00 00");
    ExpectWire(std::string(), 1, "16 00");
    ExpectWire(std::string(255, '\0'), 1, "16 FF " + ToHex(std::string(255, '\0')));
    ExpectWire(std::string(256, 'a'), 1, "17 00 00 01 00 " + ToHex(std::string(256, 'a')));
    ExpectWire(ByteArray(), 8, "8D 00 0C");
    ExpectWire(ByteArray{'\x01', '\xFF'}, 8, "8D 00 00 02 01 FF");
    ExpectWire(std::vector<int32_t>{0, 300}, 2, "29 00 02 0C 01 01 2C");
    ExpectWire(std::vector<Pair>{{1, "a"}}, 2, "29 00 01 0A 10 01 36 01 61 0B");
}

TEST(Wirk, ReadersTakeTheFormsThatOtherWritersSend) {
    EXPECT_EQ(Read<uint32_t>(FromHex("10 FF")), 0xFFFFFFFF);
    EXPECT_EQ(Read<uint32_t>(FromHex("13 00 00 00 01 00 00 00 05")), 5U);
    EXPECT_EQ(Read<uint16_t>(FromHex("12 00 01 00 05")), 5);
    EXPECT_TRUE(Read<bool>(FromHex("10 02")));
    EXPECT_EQ(Read<double>(FromHex("14 3F C0 00 00")), 1.5);
    EXPECT_EQ(Read<double>(FromHex("1C")), 0.0);
    EXPECT_EQ(Read<ByteArray>(FromHex("19 00 02 0C 00 FF")), (ByteArray{'\0', '\xFF'}));
}

TEST(Wirk, UnknownFieldsOfEveryTypeAreSkipped) {
    const char* const unknown[] = {
        "00 01",
        "01 00 01",
        "02 00 00 00 01",
        "03 00 00 00 00 00 00 00 01",
        "04 00 00 00 01",
        "05 00 00 00 00 00 00 00 01",
        "06 01 61",
        "07 00 00 00 01 61",
        "08 00 01 06 01 61 10 05",
        "09 00 02 0A 10 01 0B 0A 0B",
        "0A 10 01 2A F0 20 01 0B 0B",
        "0C",
        "0D 00 00 02 0B 0B",
    };
    for (const char* hex : unknown) {
        SCOPED_TRACE(hex);
        const std::string field = FromHex(hex);
        std::string newer = field;
        newer[0] = static_cast<char>(newer[0] | 0x40);

        // The field comes before the known ones, and again at tag 4, behind them.
        const std::string bytes = FromHex("1A") + field + FromHex("10 05 36 01 62") + newer + FromHex("0B 20 09");
        WirkInputStream in(bytes);
        Pair pair;
        int32_t next = 0;
        in.read(pair, 1, kRequired);
        in.read(next, 2, kRequired);
        EXPECT_EQ(pair, (Pair{5, "b"}));
        EXPECT_EQ(next, 9);
    }
}

TEST(Wirk, AnAbsentOptionalFieldHasItsDefaultAndALookupStaysInItsStruct) {
    const std::string bytes = FromHex("36 00");
    WirkInputStream in(bytes);
    Pair reused{1, "old"};
    readFrom(reused, in);
    EXPECT_EQ(reused, Pair());
    EXPECT_FALSE(in.skipToTag(3));

    EXPECT_EQ(ReadFailure<Pair>("1A 10 01 0B 36 00"), "Absent: require field not exist, tag: 3");
}

TEST(Wirk, MalformedInputThrowsTheRightException) {
    using List = std::vector<int32_t>;
    const std::pair<std::string, const char*> cases[] = {
        {ReadFailure<int8_t>("11 00 01"), "Mismatch: read 'Char' type mismatch, tag: 1, get type: 1."},
        {ReadFailure<int16_t>("12 00 00 00 01"), "Mismatch: read 'Short' type mismatch, tag: 1, get type: 2."},
        {ReadFailure<int32_t>("13 00 00 00 00 00 00 00 01"),
         "Mismatch: read 'Int32' type mismatch, tag: 1, get type: 3."},
        {ReadFailure<uint32_t>("16 00"), "Mismatch: read 'Int64' type mismatch, tag: 1, get type: 6."},
        {ReadFailure<double>("10 01"), "Mismatch: read 'Double' type mismatch, tag: 1, get type: 0."},
        {ReadFailure<std::string>("1C"), "Mismatch: read 'string' type mismatch, tag: 1, get type: 12."},
        {ReadFailure<Pair>("19 0C"), "Mismatch: read 'struct' type mismatch, tag: 1, get type: 9."},
        {ReadFailure<List>("1D 00 0C"), "Mismatch: read 'vector' type mismatch, tag: 1, get type: 13."},
        {ReadFailure<ByteArray>("16 00"), "Mismatch: type mismatch, tag: 1, type: 6"},
        {ReadFailure<ByteArray>("1D 01 0C"), "Mismatch: type mismatch, tag: 1, type: 13, 1"},
        {ReadFailure<Pair>("1A 36 00 4E 0B"), "Mismatch: skipField with invalid type, type value:14."},
        {ReadFailure<Pair>("1A 36 00 4D 02 0B"), "Mismatch: skipField with invalid type, type value: 13, 2."},

        {ReadFailure<int32_t>(""), "Absent: require field not exist, tag: 1"},
        {ReadFailure<int8_t>("20 01"), "Absent: require field not exist, tag: 1."},
        {ReadFailure<List>("19 00 02 00 05"), "Absent: require field not exist, tag: 0"},
        // What goes wrong on the way to a field only makes it absent.
        {ReadFailure<int32_t>("0F 10 01"), "Absent: require field not exist, tag: 1"},
        {ReadFailure<int32_t>("F0"), "Absent: require field not exist, tag: 1"},
        {ReadFailure<int32_t>("07 FF FF FF FF 10 01"), "Absent: require field not exist, tag: 1"},
        {ReadFailure<int32_t>("0D 00 00 FC 10 01"), "Absent: require field not exist, tag: 1"},

        {ReadFailure<List>("19 00 FF"), "Invalid: invalid size, tag: 1, type: 9, size: -1"},
        {ReadFailure<ByteArray>("1D 00 00 FF"), "Invalid: invalid size, tag: 1, type: 13, 0, size: -1"},
        {ReadFailure<std::string>("17 06 40 00 01"), "Invalid: invalid string size, tag: 1, size: 104857601"},

        {ReadFailure<int32_t>("12 00 00 00"), "Short: buffer overflow when peekBuf, over 4."},
        {ReadFailure<std::string>("17 06 40 00 00"), "Short: buffer overflow when peekBuf, over 5."},
        {ReadFailure<ByteArray>("1D 00 00 02 01"), "Short: buffer overflow when peekBuf, over 5."},
        {ReadFailure<Pair>("1A 36 00"), "Short: buffer overflow when peekBuf, over 3."},
    };
    for (const auto& [actual, expected] : cases) {
        EXPECT_EQ(actual, expected);
    }
}

TEST(Wirk, AnOversizedStringIsNotWritten) {
    const Pair pair{1, std::string(kMaxStringSize + 1, 'a')};
    WirkOutputStream out;
    EXPECT_EQ(Failure([&] { out.write(pair.second, 3); }), "Invalid: invalid string size, tag: 3, size: 104857601");
    EXPECT_EQ(out.view(), "");
    EXPECT_EQ(Encode(pair), "");
}

TEST(Wirk, AHugeCountReservesNothing) {
    const auto expectRefused = [](auto list, const char* hex) {
        const std::string bytes = FromHex(hex);
        EXPECT_THROW(WirkInputStream(bytes).read(list, 1, kRequired), WirkDecodeException) << hex;
        EXPECT_EQ(list.capacity(), 0U) << hex;
    };
    expectRefused(std::vector<Pair>(), "19 02 7F FF FF FF 0A 36 00 0B");
    expectRefused(ByteArray(), "19 02 7F FF FF FF 0C");
    expectRefused(ByteArray(), "1D 00 02 7F FF FF FF 00");

    EXPECT_EQ(ReadFailure<Pair>("1A 36 00 48 02 7F FF FF FF 0B"), "Short: buffer overflow when peekBuf, over 10.");
}

TEST(Wirk, NestingIsBounded) {
    const std::string known = FromHex("1A 36 00");
    EXPECT_NO_THROW(Read<Pair>(known + Repeat("4A", 20) + Repeat("0B", 21)));

    for (const char* level : {"4A", "09 00 01", "08 00 01"}) {
        const std::string deep = Repeat(level, 10000);
        EXPECT_THROW(Read<Pair>(known + deep), WirkDecodeInvalidValue) << level;
        EXPECT_THROW(Read<int32_t>(deep, 9), WirkDecodeRequireNotExist) << level;
    }
}

}  // namespace
