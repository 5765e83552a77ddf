// Playlists, torrents and short forms of the calls that all cache tests make.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Cache/CacheManager.h"
#include "Global/Types.h"
#include "Utils/MD5.h"
#include "publiclib/Text.h"
#include "sorvane.h"
#include "tests/support/Support.h"

namespace cache_test {

using namespace vexp2p;
using publiclib::Format;

inline constexpr int kKiB = 1024;
inline constexpr int kMiB = 1024 * kKiB;

// The base is put straight in front of the URI, so it must end in a slash.
inline M3U8::M3u8Context Parse(const std::string& text, const std::string& base = "http://cdn/") {
    M3U8::M3u8Context context = M3U8::ParseM3U8(text);
    for (auto& entry : context.lsExtInf) {
        entry.url = base + entry.uri;
    }
    return context;
}

// `count` entries of ten seconds.
inline std::string Entries(int count) {
    // The names count from seg0 in each call, whatever the sequence numbers are: Entries(2) in a
    // playlist that begins at 10 gives segment 10 the URI seg0.ts.
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += Format("#EXTINF:10,\nseg%d.ts\n", i);
    }
    return text;
}

inline std::string Playlist(int firstSequence, const std::string& body) {
    return Format("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:%d\n", firstSequence) + body;
}

// The last block takes the rest.
inline _TSTORRENT TorrentOf(std::string_view data, const std::vector<int>& leadingBlocks, int index = 0) {
    // The digest of the whole is taken here, before the loop cuts `data` down. The leading sizes
    // must not add up to more than the data: 65636 bytes less four blocks of 16384 leave 100 for
    // the last.
    _TSTORRENT torrent{"file", index, static_cast<int>(data.size()), MD5::_MD5Hash(data), {}};
    for (const int size : leadingBlocks) {
        torrent.blocks.push_back({MD5::_MD5Hash(data.substr(0, size)), size});
        data.remove_prefix(size);
    }
    torrent.blocks.push_back({MD5::_MD5Hash(data), static_cast<int>(data.size())});
    return torrent;
}

inline std::string NameOf(int sequence) {
    return Format("%d.ts", sequence);
}

// The player's calls, by the names that it sends.
inline int SizeByName(CacheManager& cache, std::string_view name, KeepFresh keepFresh = KeepFresh::No) {
    return cache.GetTsSizeByName(SegmentName::Parse(name), keepFresh).result;
}
inline int ReadByName(CacheManager& cache, std::string_view name, int offset, std::span<char> buffer) {
    return cache.ReadTsData(SegmentName::Parse(name), offset, buffer).result;
}
inline bool IsReadByName(const CacheManager& cache, std::string_view name) {
    return cache.IsRead(SegmentName::Parse(name));
}

// Writes `count` pieces of `file`.
inline int WritePieces(CacheManager& cache, int sequence, std::string_view file, int first, int count,
                       DataSource source) {
    // At the end of the file substr gives fewer bytes, so the short last piece goes out as it is:
    // 5 pieces of a 5000-byte file are 4096 + 904 bytes. `first` must not lie past the end, or
    // substr throws.
    return cache.WriteData(sequence, std::ssize(file), first * kPieceSize,
                           file.substr(first * kPieceSize, count * kPieceSize), source);
}

inline void Download(CacheManager& cache, int sequence, std::string_view file) {
    // The size has to come first, since the cache stores nothing for a segment of unknown size. A
    // failed ASSERT leaves this helper alone, and the calling test goes on.
    cache.SetTsSize(sequence, std::ssize(file));
    ASSERT_EQ(cache.WriteData(sequence, std::ssize(file), 0, file, DataSource::Http), std::ssize(file));
}

// All that the player can get now.
inline std::string Play(CacheManager& cache, int sequence) {
    // A result below zero becomes an empty string. The read goes by name, as the player's do, so
    // it also counts as a player's read when the cache decides what to keep.
    std::string bytes(cache.GetTsSize(sequence), '\0');
    bytes.resize(std::max(ReadByName(cache, NameOf(sequence), 0, bytes), 0));
    return bytes;
}

inline std::string PlayerPlaylist(const CacheManager& cache) {
    std::string text(4096, '\0');
    text.resize(std::max(cache.GetM3U8(text), 0));
    return text;
}

// Takes playlist entries, cached segments and bitmaps alike; the items need only a `sequence`.
inline std::vector<int> SequencesOf(const auto& items) {
    std::vector<int> sequences;
    for (const auto& item : items) {
        sequences.push_back(item.sequence);
    }
    return sequences;
}

}  // namespace cache_test
