// What a connection to the local server may send: through the request reader and the handlers, to an engine that has
// one playlist and one segment.
#include <cstdint>
#include <cstdlib>

#include "localProxy/src/localserver/RequestReader.h"
#include "localProxy/src/localserver/handler/hls_handler.h"
#include "tests/localProxy/FakeEngine.h"

namespace {

void Answer(const localproxy::Request& request) {
    const auto reply = localproxy::StartReply(request, nullptr);
    localproxy::SendBuffer out;
    if (reply && (reply->Fill(out) != localproxy::Progress::Complete || !out.Pending().starts_with("HTTP/1.1 "))) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Engine()->playlist = "#EXTM3U\n";
    Engine()->segments["0.ts"].bytes = "0123456789";

    std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t pieceSize = 1 + size % 97;
    localproxy::RequestReader reader;
    while (!input.empty() && !reader.HasFailed()) {
        const size_t count = input.copy(reader.Room().data(), std::min(pieceSize, reader.Room().size()));
        reader.Commit(count);
        input.remove_prefix(count);
        while (const auto request = reader.Next()) {
            Answer(*request);
        }
    }
    return 0;
}
