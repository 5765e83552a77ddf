/*
 * Keeps the inspector given to `OpenWire` and shows it the bytes of each later `sendto`, whose
 * definition here touches no socket.
 */
#include "tests/fuzz/Wire.h"

#include <sys/socket.h>

#include <cstdlib>

#include "publiclib/Singleton.h"
#include "publiclib/UdpService.h"

namespace {

fuzz::Inspector inspector = nullptr;

}  // namespace

void fuzz::OpenWire(Inspector inspect) {
    inspector = inspect;
    if (!publiclib::GetInstance<publiclib::UdpService>()->CreateSocket(INADDR_LOOPBACK, 0)) {
        std::abort();
    }
}

// Takes the place of the C library's.
extern "C" ssize_t sendto(int /*socket*/, const void* data, size_t size, int /*flags*/, const sockaddr* /*to*/,
                          socklen_t /*toSize*/) {
    if (inspector != nullptr) {
        inspector({static_cast<const char*>(data), size});
    }
    // The full size is what a successful datagram send returns, with or without an inspector.
    return static_cast<ssize_t>(size);
}
