/*
 * Opens device windows through the plug-in's window manager and reports them by comparing the open
 * windows before and after the call. The calling thread does the waiting and printing, while
 * windows are touched in blocks run on the main loop, which share their results through captured
 * locals. An ordinary device's window gets a fixed number of loop turns to fill; a public device's
 * request is followed through the big-data channel's counters.
 */
#include "apps/nexhost/device_window.h"

#include <algorithm>
#include <cinttypes>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "devicewnd/wnd_mgr.h"
#include "platform/host/message_loop.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/element_dump.h"
#include "platform/host/ui/element_painter.h"
#include "platform/host/ui/window_list.h"
#include "plugin/host_context.h"

namespace apps {
namespace {

// The windows opened since `before`, as dumps; main loop only.
std::vector<std::string> NewWindows(const std::vector<CComPtr<ui::Element>>& before) {
    std::vector<std::string> dumps;
    for (const CComPtr<ui::Element>& window : ui::OpenWindows()) {
        // Windows are matched by pointer. The references held in the earlier list keep a window
        // closed meanwhile from giving its address to a new one, which would then be missed.
        if (std::find(before.begin(), before.end(), window) == before.end())
            dumps.push_back(ui::DumpElement(window->AsElement()));
    }
    return dumps;
}

CComPtr<INEXWndMgr> WndMgr(IPluginContext* context) {
    CComPtr<INEXWndMgr> mgr;
    context->QueryHostService(plugin::service::kWndMgr, IID_OF(INEXWndMgr), mgr.ppv());
    return mgr;
}

}  // namespace

bool ShowDeviceWindow(IPluginContext* context, uint64_t din, const std::string& snapshotFolder) {
    std::vector<std::string> dumps, files;
    std::vector<CComPtr<ui::Element>> before;
    bool asked = false;
    Util::Misc::RunOnMainLoop([&] {
        CComPtr<INEXWndMgr> mgr = WndMgr(context);
        CComPtr<IMVData> tab;
        // Leaving here keeps asked false, so the turns below are skipped and the result is false;
        // the windows already open are still drawn.
        if (!mgr || FAILED(Util::Data::CreateMVData(&tab))) return;
        tab->SetInt("nTabBtnType", 0);  // the messages tab
        before = ui::OpenWindows();
        asked = true;
        // The call's own result is not used: success is judged by whether a new window shows up in
        // the list.
        mgr->OpenWindow(din, tab, 0);
    });
    // The conversation fills from the history's answers, which come on later turns of the loop.
    for (int turn = 0; asked && turn < 20; ++turn) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The empty block returns once the loop has reached it. With the sleep, the 20 turns give
        // the answers at least 200 ms.
        Util::Misc::RunOnMainLoop([] {});
    }
    Util::Misc::RunOnMainLoop([&] {
        if (asked) dumps = NewWindows(before);
        files = ui::SnapshotOpenWindows(snapshotFolder);
        // Drops the window references on the main loop instead of on the calling thread when the
        // list goes out of scope.
        before.clear();
    });
    for (const std::string& dump : dumps) std::printf("window of device %" PRIu64 ":\n%s", din, dump.c_str());
    for (const std::string& file : files) std::printf("snapshot: %s\n", file.c_str());
    if (dumps.empty()) std::printf("window of device %" PRIu64 ": none opened\n", din);
    std::fflush(stdout);
    return !dumps.empty();
}

void ShowPublicDevice(IPluginContext* context, host::BigDataChannel& channel, uint64_t din,
                      std::chrono::steady_clock::time_point deadline) {
    // Taken before the request goes out, so that whatever the counters gain afterwards can be put
    // down to it.
    const host::BigDataChannel::Counters start = channel.GetCounters();
    std::vector<CComPtr<ui::Element>> before;
    bool asked = false;
    Util::Misc::RunOnMainLoop([&] {
        CComPtr<INEXWndMgr> mgr = WndMgr(context);
        if (!mgr) return;
        before = ui::OpenWindows();
        asked = SUCCEEDED(mgr->OpenPublicDevice(din));
    });
    host::BigDataChannel::Counters now = channel.GetCounters();
    const auto ended = [&] {
        // Compares sums because a request may end in three ways. Starting from 2 answered, 1
        // failed and 0 stopped, the sum is 3, and any one further ending makes it 4. The lambda
        // reads now by reference, so it sees each refresh in the loop below.
        return now.answered + now.failed + now.stopped > start.answered + start.failed + start.stopped;
    };
    while (asked && now.sent > start.sent && !ended() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = channel.GetCounters();
    }
    std::vector<std::string> dumps;
    Util::Misc::RunOnMainLoop([&] { dumps = NewWindows(before); });
    // The order of the cases matters: ended() is true for an answer as well, so answered is tested
    // first. A stopped request is printed as failed.
    const char* outcome = now.sent == start.sent          ? "not asked for"
                          : now.answered > start.answered ? "answered"
                          : ended()                       ? "failed"
                                                          : "not answered in time";
    std::printf("public device %" PRIu64 ": device information over the big-data channel %s\n", din, outcome);
    for (const std::string& dump : dumps)
        std::printf("window of public device %" PRIu64 ":\n%s", din, dump.c_str());
    if (dumps.empty()) std::printf("window of public device %" PRIu64 ": none opened\n", din);
    std::fflush(stdout);
}

}  // namespace apps
