/*
 * Turns each raise into direct calls on the subscribers. One template collects the sinks from the
 * context, queries each for the printer interface and passes the typed pointer to the raise's
 * lambda.
 */
#include "platform/host/printer_events.h"

#include "platform/host/host_context.h"

namespace host {
namespace {

template <class Call>
size_t Raise(HostContext& context, const wchar_t* method, Call call) {
    size_t told = 0;
    for (const CComPtr<IUnknown>& unknown : context.CollectSinks(INEXPrinterEvent::kIid, GUID_NULL, method, nullptr)) {
        CComPtr<INEXPrinterEvent> sink;
        // A subscriber without this interface is passed over uncounted; one that is called counts
        // whatever HRESULT it returns.
        if (FAILED(unknown->QueryInterface(INEXPrinterEvent::kIid, sink.ppv())) || !sink) continue;
        call(sink.get());
        ++told;
    }
    return told;
}

}  // namespace

size_t RaisePrinterCmdFromPC(HostContext& context) {
    return Raise(context, L"OnCheckCmdFromPC", [](INEXPrinterEvent* sink) { sink->OnCheckCmdFromPC(); });
}

size_t RaisePrinterCmdFromMobile(HostContext& context, uint64_t din) {
    return Raise(context, L"OnCheckCmdFromMobile", [din](INEXPrinterEvent* sink) { sink->OnCheckCmdFromMobile(din); });
}

}  // namespace host
