#include "platform/host/ui/ui_thread.h"

#include <cstdlib>

#include "platform/base/log.h"
#include "platform/host/message_loop.h"

namespace ui {

void AssertUiThread(const char* operation) {
    if (!Util::Misc::IsInitAsyncMsgLoop()) return;
    Quillet::MessageLoop* main = Util::Misc::GetMainThreadLoop();
    if (!main || main->BelongsToCurrentThread()) return;
    vxsyslog(VXLOG_ERROR, "UI", __LINE__, "%s called off the main loop", operation);
    std::abort();
}

}  // namespace ui
