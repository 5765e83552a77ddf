/*
 * Computes a digest over input that may arrive in pieces of any size. MD5Init sets the starting
 * state, MD5Update folds each full 64-byte block into it, and MD5Final pads the rest and copies
 * the state out. They must run in this order, and a context needs MD5Init again before another
 * message. _MD5Hash does it all for data already at hand.
 */
#include "Utils/MD5.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace MD5 {
namespace {

static_assert(std::endian::native == std::endian::little, "words and lengths are copied as they lie in memory");

using State = std::array<uint32_t, 4>;
using Words = std::array<uint32_t, 16>;

constexpr size_t kBlockSize = sizeof(Words);
constexpr size_t kSteps = 64;

// The integer part of 2^32 * |sin(step + 1)|.
constexpr std::array<uint32_t, kSteps> kSines = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The order in which a round of 16 steps reads the block's words, and the four rotations it
// repeats.
struct Round {
    size_t firstWord;
    size_t wordStride;
    std::array<int, 4> shifts;
};
constexpr std::array<Round, 4> kRounds = {{
    {0, 1, {7, 12, 17, 22}},
    {1, 5, {5, 9, 14, 20}},
    {5, 3, {4, 11, 16, 23}},
    {0, 7, {6, 10, 15, 21}},
}};

// A template, so that every index and shift is a constant in the unrolled block.
template <size_t kStep>
[[gnu::always_inline]] inline void Step(State& state, const Words& words) {
    constexpr size_t kRound = kStep / 16;
    // The step number need not be reduced to its place in the round, since multiples of 16 vanish
    // in the remainder: step 17 reads word (1 + 5 * 17) % 16 = 6.
    constexpr size_t kWord = (kRounds[kRound].firstWord + kRounds[kRound].wordStride * kStep) % 16;
    const auto [a, b, c, d] = state;
    // b is the previous step's result, so each round's function is written to use it as late as it can.
    uint32_t sum = a + kSines[kStep] + words[kWord];
    if constexpr (kRound == 0) {
        sum += d ^ (b & (c ^ d));
    } else if constexpr (kRound == 1) {
        // The two terms never share a set bit, so adding them separately equals joining them with
        // OR.
        sum = sum + (c & ~d) + (b & d);
    } else if constexpr (kRound == 2) {
        sum += b ^ (c ^ d);
    } else {
        sum += c ^ (b | ~d);
    }
    // The values move one place on, and the new one lands where the next step reads b.
    state = {d, b + std::rotl(sum, kRounds[kRound].shifts[kStep % 4]), b, c};
}

template <size_t... kStep>
void HashBlock(State& total, const char* block, std::index_sequence<kStep...>) {
    Words words;
    std::memcpy(words.data(), block, kBlockSize);
    State state = total;
    (Step<kStep>(state, words), ...);
    total = {total[0] + state[0], total[1] + state[1], total[2] + state[2], total[3] + state[3]};
}

}  // namespace

void MD5Init(MD5_CTX& context) {
    context = {};
    context.state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
}

void MD5Update(MD5_CTX& context, std::string_view data) {
    while (!data.empty()) {
        // The total length also tells how full the block is, so no separate fill count is kept.
        const auto held = static_cast<size_t>(context.length % kBlockSize);
        const size_t taken = std::min(kBlockSize - held, data.size());
        const char* block = data.data();
        // A full 64 bytes can be taken only when nothing is held, and is then hashed straight from
        // the input without a copy.
        if (taken < kBlockSize) {
            std::memcpy(context.block.data() + held, data.data(), taken);
            block = context.block.data();
        }
        if (held + taken == kBlockSize) {
            HashBlock(context.state, block, std::make_index_sequence<kSteps>());
        }
        context.length += taken;
        data.remove_prefix(taken);
    }
}

void MD5Final(MD5_CTX& context) {
    // Taken before the padding, because MD5Update counts the padding bytes into the length too.
    const uint64_t bits = context.length * 8;
    constexpr std::array<char, kBlockSize> kPadding = {'\x80'};
    // Pads until exactly 8 bytes are left in a block for the bit count, with at least one byte
    // each time: a length of 3 gets 53 bytes, and 56 gets a whole 64.
    MD5Update(context,
              {kPadding.data(), kBlockSize - static_cast<size_t>((context.length + sizeof bits) % kBlockSize)});
    MD5Update(context, {reinterpret_cast<const char*>(&bits), sizeof bits});
    std::memcpy(context.digest.data(), context.state.data(), context.digest.size());
}

Digest _MD5Hash(std::string_view data) {
    MD5_CTX context;
    MD5Init(context);
    MD5Update(context, data);
    MD5Final(context);
    return context.digest;
}

}  // namespace MD5
