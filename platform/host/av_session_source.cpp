/*
 * Posts one job to the main loop for each raised event; the job asks the context for its
 * IAVSessionEvent sinks and calls each one.
 */
#include "platform/host/av_session_source.h"

#include <functional>

#include "platform/com/com_ptr.h"
#include "platform/host/host_context.h"
#include "platform/host/message_loop.h"

namespace host {
namespace {

// True means only that the job was posted; it says nothing of whether a sink heard the event.
bool Raise(HostContext* context, std::function<void(IAVSessionEvent*)> call) {
    Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
    if (!context || !loop) return false;
    // The job holds its own reference, keeping the context alive until it has run. Sinks are
    // collected then, not at the time of the raise.
    return loop->Post([context = CComPtr<HostContext>(context), call = std::move(call)] {
        for (const CComPtr<IUnknown>& unknown :
             context->CollectSinks(IID_OF(IAVSessionEvent), GUID_NULL, nullptr, nullptr)) {
            CComPtr<IAVSessionEvent> sink;
            if (SUCCEEDED(unknown.QueryInterface(sink)) && sink) call(sink);
        }
    });
}

}  // namespace

bool RaiseAVSessionBegin(HostContext* context) {
    return Raise(context, [](IAVSessionEvent* sink) { sink->OnAVSessionBegin(0, 0); });
}

bool RaiseAVSessionClose(HostContext* context, uint32_t kind, uint32_t duration, uint32_t state) {
    return Raise(context, [=](IAVSessionEvent* sink) { sink->OnAVSessionClose(kind, duration, state); });
}

}  // namespace host
