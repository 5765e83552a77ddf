// How each way of asking for a video gives its key. A request without an id gets a degenerate key; only a video id and
// format whose key could also be another pair's get none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Task/TaskKey.h"

namespace vexp2p {

enum class LetterCase { Matters, Ignored };

// "<vid>.<format>.hls". Nothing when either part holds a ".": peers and the tracker of every build take the video id
// up to the key's first ".", so that key would also name another pair, as "a.b" with "hd" and "a" with "b.hd" do.
std::optional<TaskKey> VideoKey(std::string_view vid, std::string_view format);

// "<keyId>.hls".
TaskKey KeyIdKey(std::string_view keyId);

// From `vid` and `format` when both are given, else from the query of an advert's URL; nothing as for `VideoKey`, and
// nothing when the key would be longer than a task made from URLs may have.
std::optional<TaskKey> VideoKeyFromUrls(std::string_view vid, std::string_view format, const std::string& urls);

// From the first of `urls`: its "stream_id=", or else its playlist's file name, or else `fallback`.
TaskKey LiveKeyFromUrls(std::string_view urls, std::string_view fallback, LetterCase letterCase);

// The key with its text cut to the length that a task made from URLs may have.
TaskKey CutKey(TaskKey key);

}  // namespace vexp2p
