// Reading a CDN's reply, without a socket: where its body belongs, and which bytes of the stream are that body.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "Http/ChunkDecoder.h"
#include "Utils/DataBuffer.h"

namespace vexp2p {

inline constexpr int64_t kMaxFileSize = std::numeric_limits<int32_t>::max();

// Collects a reply head that may come in any number of reads.
class HeadReader {
public:
    static constexpr size_t kMaxSize = 32 * 1024;

    enum class State { Incomplete, Complete, TooLong };

    // Takes the bytes of the head from the front of `data`, and leaves the rest.
    State Feed(std::string_view& data);

    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// What the head of a 200 or 206 reply says about its body.
struct BodyLayout {
    int64_t offset = 0;               // of the body's first byte within the resource
    std::optional<int64_t> length;    // known together with fileSize
    std::optional<int64_t> fileSize;  // of the whole resource
    bool chunked = false;

    // Nothing when the head contradicts itself, or leaves open where the body belongs. `askedForAll`: the request had
    // no range, or an open one from 0.
    static std::optional<BodyLayout> Parse(std::string_view head, bool askedForAll);

    bool operator==(const BodyLayout&) const = default;
};

// Turns the bytes after a head into whole pieces at their true offsets. Framing, bytes past the body's end and bytes
// before the first piece boundary are left out. Pieces that lie whole within one read are not copied.
class BodyReader {
public:
    // A chunked body of unknown size is held back until its end tells the size.
    static constexpr int64_t kMaxHeldSize = 64 << 20;

    // As HttpListener's operations of the same names.
    class Sink {
    public:
        virtual bool OnFileSize(int64_t fileSize) = 0;
        virtual void OnData(int64_t offset, std::string_view data) = 0;

    protected:
        ~Sink() = default;
    };

    enum class State { Reading, Complete, Refused, TooLarge, Malformed };

    BodyReader(const BodyLayout& layout, int64_t maxFileSize) : m_layout(layout), m_maxFileSize(maxFileSize) {}

    // Takes the bytes of the body from the front of `data`, and leaves the rest. Call it first with what followed the
    // head, even if that is nothing, and then for as long as it answers Reading.
    State Feed(std::string_view& data, Sink& sink);

    // The server has closed. A body that never named its length hands on its last bytes.
    void Flush(Sink& sink);

    // Whether a complete body held the start of the asked range, up to a piece of it; with no range, everything.
    bool Answers(int64_t from, int64_t to) const;

    const BodyLayout& Layout() const { return m_layout; }

private:
    State Announce(Sink& sink);
    State FeedPlain(std::string_view& data, Sink& sink);
    State FeedChunked(std::string_view& data, Sink& sink);
    State ReleaseHeld(Sink& sink);
    void Deliver(std::string_view payload, Sink& sink);
    void ReleaseCarry(Sink& sink);

    BodyLayout m_layout;
    int64_t m_maxFileSize;
    bool m_announced = false;
    int64_t m_taken = 0;  // payload bytes given to Deliver
    std::string m_carry;  // the start of a piece whose end has not come
    ChunkDecoder m_chunks;
    DataBuffer m_held;
};

}  // namespace vexp2p
