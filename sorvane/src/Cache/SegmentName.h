// The name by which the player asks for a segment: "<sequence>.ts", and a query may follow it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexp2p {

// The player's name of the segment `sequence`, as the playlists give it. The one place where it is built.
std::string LocalName(int64_t sequence);

// A segment name from the player, read once where it comes in and handed down as it is.
class SegmentName {
public:
    // Reads the number at the start as atoi does, saturated: blanks and a sign may come first, anything may follow,
    // and a text without a number reads 0.
    static SegmentName Parse(std::string_view text);
    // The local name of `sequence`.
    explicit SegmentName(int sequence);

    int Sequence() const { return m_sequence; }
    // Whether the text begins with the local name of its number, so that it can name a listed segment. What follows
    // that, a query say, does not matter; " 5.ts", "05.ts" and "5.TS" are not local names.
    bool IsLocal() const { return m_isLocal; }
    // As it was given, for the log.
    const char* c_str() const { return m_text.c_str(); }

private:
    SegmentName(int sequence, std::string text);

    int m_sequence;
    bool m_isLocal;
    std::string m_text;
};

}  // namespace vexp2p
