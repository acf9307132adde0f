/*
 * Delivers window messages through the main loop; each queued call shares ownership of the state,
 * so it can outlive the window and still find out that the window is gone.
 */
#include "platform/host/message_window.h"

#include <cassert>

#include "platform/host/message_loop.h"

namespace host {

MessageWindow::MessageWindow(Handler handler) : m_state(std::make_shared<State>(State{std::move(handler)})) {}

MessageWindow::~MessageWindow() {
    Quillet::MessageLoop* main = Util::Misc::GetMainThreadLoop();
    assert(!main || main->BelongsToCurrentThread());
    (void)main;
    // A plain bool suffices because queued calls read it on this same loop.
    m_state->bAlive = false;
}

bool MessageWindow::PostMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    Quillet::MessageLoop* main = Util::Misc::GetMainThreadLoop();
    if (!main) return false;
    return main->Post([state = m_state, message, wParam, lParam] {
        if (state->bAlive) state->handler(message, wParam, lParam);
    });
}

}  // namespace host
