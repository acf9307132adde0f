/*
 * Answers a page call by passing its id, as decimal text, and a fixed result literal to the page;
 * without a control the answer is dropped.
 */
#include "webbridge/js_callback_context.h"

#include <cwchar>

#include "webbridge/js_invoke.h"

namespace webbridge {

void JsCallbackContext::ReplyOk() const { Reply(L"{'r':0}"); }

void JsCallbackContext::ReplyNoSuchMethod() const { Reply(L"{'r':1,'result':'no such method'}"); }

void JsCallbackContext::Reply(const wchar_t* literal) const {
    if (!m_control) return;
    // The longest id, "-2147483648", needs 12 characters with its terminator.
    wchar_t id[16];
    std::swprintf(id, std::size(id), L"%d", m_nCallbackId);
    InvokeJsFunction2(m_control, L"onFunctionCallback", id, literal);
}

}  // namespace webbridge
