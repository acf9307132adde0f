// The reply context of one page call: the callback id and a reference to the web control that
// asked. It lives for the one call and answers it through the page function "onFunctionCallback".
// Host main loop only.
#pragma once

#include <cstdint>

#include "platform/com/com_ptr.h"
#include "platform/host/ui/web_control_interface.h"

namespace webbridge {

class JsCallbackContext {
public:
    JsCallbackContext(int32_t callbackId, IRDWebControl* control) : m_nCallbackId(callbackId), m_control(control) {}

    int32_t CallbackId() const { return m_nCallbackId; }
    // "{'r':0}" and "{'r':1,'result':'no such method'}": single quotes, as the pages expect them.
    void ReplyOk() const;
    void ReplyNoSuchMethod() const;

private:
    void Reply(const wchar_t* literal) const;
    const int32_t m_nCallbackId;
    CComPtr<IRDWebControl> m_control;
};

}  // namespace webbridge
