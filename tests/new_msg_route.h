// The host's word to a device's routes that a message of it arrived, as its notification service
// gives it on route "device" (a notice with subtype "msg", the device id as key and an empty message
// bag); the keys the route handlers set in the behaviour bag. Main loop only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devicewnd/wnd_mgr_events.h"
#include "platform/host/host_context.h"
#include "platform/host/route_handlers.h"

namespace tests {

inline std::vector<std::string> RaiseNewMessageRoute(host::HostContext* context, uint64_t din) {
    CComPtr<IMVData> notice, behavior, msg;
    Util::Data::CreateMVData(&notice);
    Util::Data::CreateMVData(&behavior);
    Util::Data::CreateMVData(&msg);
    notice->SetStr("subtype", L"msg");
    notice->SetStr("key", std::to_wstring(din).c_str());
    notice->SetData("iMsgData", msg);
    CMVBSTR route(L"device");
    for (const CComPtr<IUnknown>& unknown : host::CollectRouteHandlers(context, L"device")) {
        CComPtr<INewMsgBehaviorEvent> sink;
        if (SUCCEEDED(unknown.QueryInterface(sink)) && sink) sink->OnNewMsgBehavior(route, notice, behavior);
    }
    return behavior->Keys();
}

}  // namespace tests
