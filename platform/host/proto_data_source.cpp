/*
 * Delivers a packet by posting a task to the main loop. The sinks are collected when the task
 * runs, so the list is the one at delivery, not at posting.
 */
#include "platform/host/proto_data_source.h"

#include "platform/com/com_ptr.h"
#include "platform/host/host_context.h"
#include "platform/host/message_loop.h"

namespace host {

bool RaiseSysProtoData(HostContext* context, uint16_t wType, uint32_t dwSubType, IMVData* head,
                       IMVData* body) {
    Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
    if (!context || !loop) return false;
    // The task runs later, so it holds its own references; the caller may release its pointers
    // once this returns.
    return loop->Post([context = CComPtr<HostContext>(context), wType, dwSubType,
                       head = CComPtr<IMVData>(head), body = CComPtr<IMVData>(body)] {
        for (const CComPtr<IUnknown>& unknown :
             context->CollectSinks(IID_OF(SysProtoDataEvent), GUID_NULL, nullptr, nullptr)) {
            CComPtr<SysProtoDataEvent> sink;
            if (SUCCEEDED(unknown.QueryInterface(sink)) && sink)
                sink->OnSysProtoDataCome(wType, dwSubType, head, body);
        }
    });
}

}  // namespace host
