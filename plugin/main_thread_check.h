// The guard of the plug-in's main-thread code: while the host runs its main loop, a call from any
// other thread is a fault, and debug builds abort on it with a log line naming the call. Any thread.
#pragma once

namespace plugin {

void CheckOnMainThread(const char* tag, const char* where);

}  // namespace plugin
