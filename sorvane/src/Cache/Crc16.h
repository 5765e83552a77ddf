#pragma once

#include <cstdint>
#include <string_view>

namespace vexp2p {

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
uint16_t crc16_ccitt(std::string_view data);

}  // namespace vexp2p
