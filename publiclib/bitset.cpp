#include "publiclib/bitset.h"

#include <algorithm>

namespace publiclib {

void bitset::set(size_t bit, bool on) {
    if (bit < m_bits) {
        uint32_t& word = m_words[bit / kWordBits];
        word = on ? word | Mask(bit) : word & ~Mask(bit);
    }
}

bool bitset::all() const {
    if (empty()) {
        return false;
    }
    const uint32_t fullLastWord = m_bits % kWordBits == 0 ? UINT32_MAX : Mask(m_bits) - 1;
    return m_words.back() == fullLastWord &&
           std::all_of(m_words.begin(), m_words.end() - 1, [](uint32_t word) { return word == UINT32_MAX; });
}

bool bitset::any() const {
    return std::any_of(m_words.begin(), m_words.end(), [](uint32_t word) { return word != 0; });
}

void bitset::resize(size_t bits) {
    m_words.assign((bits + kWordBits - 1) / kWordBits, 0);
    m_bits = bits;
}

}  // namespace publiclib
