#pragma once

#include <memory>

#include "localProxy/src/localserver/handler/Reply.h"

namespace localproxy {

// Routes a request to its playlist or segment reply, or refuses it. Null when the path is not ours: such a request
// gets no reply at all. `connection` only names the connection in the log.
std::unique_ptr<Reply> StartReply(const Request& request, const void* connection);

}  // namespace localproxy
