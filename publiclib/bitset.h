#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace publiclib {

// A bit array whose word form is what travels on the wire: bit i is bit i % 32 of word i / 32. The unused bits of the
// last word are 0.
class bitset {
public:
    bitset() = default;
    explicit bitset(size_t bits) { resize(bits); }
    explicit bitset(std::vector<uint32_t> words) : m_words(std::move(words)), m_bits(m_words.size() * kWordBits) {}

    bool operator==(const bitset&) const = default;

    size_t size() const { return m_bits; }
    bool empty() const { return m_bits == 0; }
    const std::vector<uint32_t>& words() const { return m_words; }

    // A bit outside the set (a negative index too) reads as 0 and cannot be set.
    bool test(size_t bit) const { return bit < m_bits && (m_words[bit / kWordBits] & Mask(bit)) != 0; }
    void set(size_t bit, bool on = true);

    // False for an empty set.
    bool all() const;
    bool any() const;

    // Every bit becomes 0: reset keeps the size, resize takes a new one, clear leaves no bits.
    void reset() { resize(m_bits); }
    void resize(size_t bits);
    void clear() { resize(0); }

private:
    static constexpr size_t kWordBits = 32;
    static uint32_t Mask(size_t bit) { return uint32_t{1} << (bit % kWordBits); }

    std::vector<uint32_t> m_words;
    size_t m_bits = 0;
};

}  // namespace publiclib
