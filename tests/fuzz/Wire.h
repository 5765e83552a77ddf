#pragma once

#include <string_view>

namespace fuzz {

using Inspector = void (*)(std::string_view datagram);

// Opens the engine's UDP socket. In a fuzzer that links this, every send succeeds and is shown to `inspect`, but
// nothing leaves the process, whatever address an input names.
void OpenWire(Inspector inspect = nullptr);

}  // namespace fuzz
