/*
 * Pairs a segment's sequence number with its name, either read from a text or made from the
 * number.
 */
#include "Cache/SegmentName.h"

#include "publiclib/Text.h"

namespace vexp2p {

std::string LocalName(int64_t sequence) {
    return std::to_string(sequence) + ".ts";
}

SegmentName SegmentName::Parse(std::string_view text) {
    return {publiclib::ToInt(text), std::string(text)};
}

SegmentName::SegmentName(int sequence) : SegmentName(sequence, LocalName(sequence)) {}

// Only the start is compared, so "12.ts?a=1" is local for 12.
SegmentName::SegmentName(int sequence, std::string text)
    : m_sequence(sequence), m_isLocal(text.starts_with(LocalName(sequence))), m_text(std::move(text)) {}

}  // namespace vexp2p
