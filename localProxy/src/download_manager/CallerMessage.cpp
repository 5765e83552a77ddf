#include "localProxy/src/download_manager/CallerMessage.h"

#include <atomic>

#include "localProxy/src/log/LogHelper.h"
#include "publiclib/Thread.h"

namespace download_manager {
namespace {

constinit std::atomic<MessageSink> g_sink = nullptr;

}  // namespace

void dmSetMessageSink(MessageSink sink) {
    g_sink = sink;
}

void dmPushCallerMessage(MessageCode code, const MessageArgument& first, const MessageArgument& second) {
    PROXY_LOG_INFO("PushCallerMessage(%u)", static_cast<unsigned>(code));
    if (const MessageSink sink = g_sink) {
        publiclib::RunGuarded("message sink", [&] { sink(code, first, second); });
    }
}

}  // namespace download_manager
