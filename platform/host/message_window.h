// A message-only window: a message posted to it from any thread runs its handler on the host's main
// loop, in posting order. Create and destroy it on the main loop; messages still queued when it is
// destroyed are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace host {

class MessageWindow {
public:
    using Handler = std::function<void(uint32_t message, uint64_t wParam, int64_t lParam)>;
    explicit MessageWindow(Handler handler);
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    // False when there is no main loop or it has stopped.
    bool PostMessage(uint32_t message, uint64_t wParam, int64_t lParam);

private:
    struct State {
        Handler handler;
        bool bAlive = true;  // main loop only
    };
    std::shared_ptr<State> m_state;
};

}  // namespace host
