// The message digest of RFC 1321.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace MD5 {

using Digest = std::array<uint8_t, 16>;

struct MD5_CTX {
    uint64_t length;  // bytes hashed so far
    std::array<uint32_t, 4> state;
    std::array<char, 64> block;
    Digest digest;  // filled by MD5Final
};

void MD5Init(MD5_CTX& context);
void MD5Update(MD5_CTX& context, std::string_view data);
void MD5Final(MD5_CTX& context);

Digest _MD5Hash(std::string_view data);

}  // namespace MD5
