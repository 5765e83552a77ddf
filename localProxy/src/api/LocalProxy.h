// Starts and stops the one local HTTP server of the process. Any thread but the server's own.
#pragma once

#include <cstdint>

namespace localproxy {

// Counts a user, and starts the server on a random loopback port from 10000 to 19999 unless it runs. Answers 0, or -1
// when it could not be started. The user is counted either way, so every call is paired with an lpDeInit.
int lpInit();

// The last user's call closes every connection and ends the server's thread. A call too many changes nothing.
void lpDeInit();

// The port that was tried last, 0 before the first lpInit. Never waits, so the server's thread may call it too.
uint16_t lpGetPort();

// Whether `name` is part of the list of engines behind the server.
bool lpHasPlugin(const char* name);

}  // namespace localproxy
