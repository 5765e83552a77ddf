/*
 * Computes a 16-bit checksum one byte at a time, using a table of 256 remainders fixed at compile
 * time.
 */
#include "Cache/Crc16.h"

#include <array>

namespace vexp2p {
namespace {

constexpr unsigned kPolynomial = 0x1021;

constexpr auto kTable = [] {
    std::array<uint16_t, 256> table{};
    for (unsigned byte = 0; byte < table.size(); ++byte) {
        unsigned crc = byte << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? (crc << 1) ^ kPolynomial : crc << 1;
        }
        table[byte] = static_cast<uint16_t>(crc);
    }
    return table;
}();

}  // namespace

uint16_t crc16_ccitt(std::string_view data) {
    uint16_t crc = 0;
    for (const char byte : data) {
        // Without the cast to uint8_t, a byte from 0x80 up could be negative and index outside the
        // table.
        crc = static_cast<uint16_t>((crc << 8) ^ kTable[(crc >> 8) ^ static_cast<uint8_t>(byte)]);
    }
    return crc;
}

}  // namespace vexp2p
