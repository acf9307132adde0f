/*
 * Compares the calling thread with the host's main loop and, in debug builds, logs and aborts on a
 * mismatch; release builds check nothing.
 */
#include "plugin/main_thread_check.h"

#include <cstdlib>

#include "platform/base/log.h"
#include "platform/host/message_loop.h"

namespace plugin {

void CheckOnMainThread(const char* tag, const char* where) {
#ifndef NDEBUG
    Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
    // With no main loop, any thread passes.
    if (!loop || loop->BelongsToCurrentThread()) return;
    vxsyslog(VXLOG_ERROR, tag, __LINE__, "%s called off the host's main thread", where);
    std::abort();
#else
    (void)tag;
    (void)where;
#endif
}

}  // namespace plugin
