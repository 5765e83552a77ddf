// A server's reply, as the CDN downloader and the service requester read it. What the downloader hands on must be whole
// pieces inside the file, and must not depend on how the stream was cut into reads.
#include <cstdlib>

#include "Global/Types.h"
#include "Http/CgiReply.h"
#include "Http/HttpReply.h"

using namespace vexp2p;

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Checks the order of the calls as well as their values: the file size may come only before the
// first data, and the data must then follow without a gap or an overlap.
struct Store final : BodyReader::Sink {
    int64_t fileSize = kMaxFileSize;
    int64_t start = 0;
    std::string bytes;
    bool complete = false;

    bool OnFileSize(int64_t size) override {
        Require(bytes.empty() && size > 0 && size <= kMaxFileSize);
        fileSize = size;
        return true;
    }

    void OnData(int64_t offset, std::string_view data) override {
        // The first data may lie anywhere in the file, so its offset becomes the base for the
        // rest.
        if (bytes.empty()) {
            start = offset;
        }
        // After a start at 2 * kPieceSize with one piece stored, the next offset must be 3 *
        // kPieceSize. A short piece can therefore only be the last: the offset after it would not
        // be a multiple.
        Require(!data.empty() && offset % kPieceSize == 0 && offset == start + std::ssize(bytes));
        Require(offset + std::ssize(data) <= fileSize);
        bytes += data;
    }
};

Store Download(std::string_view stream, size_t step) {
    Store store;
    HeadReader head;
    std::optional<BodyReader> body;
    for (size_t at = 0; at < stream.size(); at += step) {
        std::string_view read = stream.substr(at, step);
        if (!body) {
            if (head.Feed(read) != HeadReader::State::Complete) {
                continue;
            }
            const auto layout = BodyLayout::Parse(head.Text(), true);
            if (!layout) {
                return store;
            }
            body.emplace(*layout, kMaxFileSize);
        }
        // The read that completes the head goes on to the body reader in the same turn, since the
        // body may begin in it.
        if (const BodyReader::State state = body->Feed(read, store); state != BodyReader::State::Reading) {
            store.complete = state == BodyReader::State::Complete;
            return store;
        }
    }
    if (body) {
        // Reached when the stream ends while the body is still being read. `complete` stays false,
        // whatever the flush hands on.
        body->Flush(store);
    }
    return store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(data), size);

    const Store atOnce = Download(stream, size);
    // The step is from 1 to 61 and so never zero: 130 bytes are cut into reads of 1 + 130 % 61 =
    // 9.
    const Store inParts = Download(stream, 1 + size % 61);
    Require(atOnce.complete == inParts.complete);
    // Downloads that did not complete are compared by that flag alone, not by the bytes they
    // handed on.
    if (atOnce.complete) {
        Require(atOnce.start == inParts.start && atOnce.bytes == inParts.bytes && atOnce.fileSize == inParts.fileSize);
    }

    if (CgiReply reply; reply.Feed(stream) == CgiReply::State::Complete) {
        Require(std::ssize(reply.Body()) == reply.ContentLength());
    }
    return 0;
}
