// What the download manager tells the application.
#pragma once

#include <string_view>
#include <variant>

#include "sorvane.h"

namespace download_manager {

enum class MessageCode : unsigned {
    TaskFailed = 200,   // task id, kTaskErrorBase plus the HTTP status or the engine's error
    NoTask = 203,       // play id, one of the three reasons below
    TaskCreated = 204,  // task id, its document or URL
    LoopDownloaded = VEXP2P_EVENT_LOOP_DOWNLOADED,       // task id, video id
    LoopVideoStarts = VEXP2P_EVENT_LOOP_VIDEO_STARTS,    // task id, video id
    LoopAdvertStarts = VEXP2P_EVENT_LOOP_ADVERT_STARTS,  // task id, video id
    EmptyAdvertUrl = 211,                                // -1, the empty text
    AdvertDownloaded = VEXP2P_EVENT_ADVERT_DOWNLOADED,   // task id, video id
};

inline constexpr int kRefused = 10006;  // a document that reports a failure with a code, or a URL task that was refused
inline constexpr int kUnreadableDocument = 10007;
inline constexpr int kFailureWithoutCode = 30001;
inline constexpr int kTaskErrorBase = 11000;

// A text is valid while the sink runs.
using MessageArgument = std::variant<int, std::string_view>;

// Runs on the thread that raised the message, often an engine thread with engine locks held.
using MessageSink = void (*)(MessageCode code, const MessageArgument& first, const MessageArgument& second);

// Messages are only logged while there is no sink. Any thread.
void dmSetMessageSink(MessageSink sink);

void dmPushCallerMessage(MessageCode code, const MessageArgument& first, const MessageArgument& second);

}  // namespace download_manager
