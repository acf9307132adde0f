// The dispatcher pattern of page-hosting windows: a window's dispatcher derives from
// JsBridgeDispatcher<Itself>, names its log tag (kLogTag) and gives its method table
// (MakeMethodTable: names and member handlers). The table is filled the first time any dispatcher
// of that kind runs and is read-only and shared afterwards. Host main loop only.
#pragma once

#include <cstdint>
#include <vector>

#include "plugin/plugin_log.h"
#include "webbridge/js_bridge_url.h"
#include "webbridge/js_callback_context.h"

namespace webbridge {

// ASCII letters only: method names are ASCII, and no locale may fold another letter onto them.
bool EqualsIgnoringAsciiCase(const std::wstring& a, const wchar_t* b);

// The first entry in [begin, end) whose name equals `name` without regard to ASCII case; `end`
// when none does.
template <class Entry>
const Entry* FindJsMethodEntry(const Entry* begin, const Entry* end, const CMVStringW& name) {
    for (const Entry* entry = begin; entry != end; ++entry) {
        if (EqualsIgnoringAsciiCase(name.str(), entry->name)) return entry;
    }
    return end;
}

template <class Derived>
class JsBridgeDispatcher {
public:
    using Handler = void (Derived::*)(const JsArgs& args);
    struct Entry {
        const wchar_t* name;
        Handler handler;  // may be null: the method is known and does nothing
    };

    // True when the table has the method; its handler has run then.
    bool DispatchJsCall(const CMVStringW& method, const JsArgs& args) {
        const std::vector<Entry>& table = Table();
        const Entry* end = table.data() + table.size();
        const Entry* entry = FindJsMethodEntry(table.data(), end, method);
        if (entry == end) {
            NEX_LOG(2, Derived::kLogTag, L"%ls", L"function can't recognize");
            return false;
        }
        NEX_LOG(2, Derived::kLogTag, L"jsinvoke: function : %ls", method.c_str());
        if (entry->handler) (static_cast<Derived*>(this)->*entry->handler)(args);
        return true;
    }

    // Answers after the handler returned, so whatever it sent the page arrives before the answer.
    void HandleJsCall(const CMVStringW& method, int32_t callbackId, const JsArgs& args, const JsCallbackContext& context) {
        if (DispatchJsCall(method, args)) {
            context.ReplyOk();
        } else {
            context.ReplyNoSuchMethod();
        }
    }

private:
    static const std::vector<Entry>& Table() {
        static const std::vector<Entry> table = Derived::MakeMethodTable();
        return table;
    }
};

}  // namespace webbridge
