#include "apps/nexhost/device_window.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "devicewnd/wnd_mgr.h"
#include "platform/host/message_loop.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/element_dump.h"
#include "platform/host/ui/element_painter.h"
#include "platform/host/ui/window_list.h"
#include "plugin/host_context.h"

namespace apps {

bool ShowDeviceWindow(IPluginContext* context, uint64_t din, const std::string& snapshotFolder) {
    std::vector<std::string> dumps, files;
    Util::Misc::RunOnMainLoop([&] {
        CComPtr<INEXWndMgr> mgr;
        CComPtr<IMVData> tab;
        if (FAILED(context->QueryHostService(plugin::service::kWndMgr, IID_OF(INEXWndMgr), mgr.ppv())) || !mgr ||
            FAILED(Util::Data::CreateMVData(&tab))) {
            return;
        }
        tab->SetInt("nTabBtnType", 0);  // the messages tab
        const std::vector<CComPtr<ui::Element>> before = ui::OpenWindows();
        mgr->OpenWindow(din, tab, 0);
        for (const CComPtr<ui::Element>& window : ui::OpenWindows()) {
            if (std::find(before.begin(), before.end(), window) == before.end())
                dumps.push_back(ui::DumpElement(window->AsElement()));
        }
        files = ui::SnapshotOpenWindows(snapshotFolder);
    });
    for (const std::string& dump : dumps) std::printf("window of device %" PRIu64 ":\n%s", din, dump.c_str());
    for (const std::string& file : files) std::printf("snapshot: %s\n", file.c_str());
    if (dumps.empty()) std::printf("window of device %" PRIu64 ": none opened\n", din);
    std::fflush(stdout);
    return !dumps.empty();
}

}  // namespace apps
