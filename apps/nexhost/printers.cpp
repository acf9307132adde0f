/*
 * Gets the printer side of a host run going: it copies a list of probe targets into the plug-in's
 * bin folder, readies print tasks for the printers among the engine's devices, then raises the
 * PC's printer command and echoes what the search reports. The task manager comes from the
 * loader's started objects, so the plug-in has to be loaded first. Device queries, task set-up and
 * the command share one job on the main loop.
 */
#include "apps/nexhost/printers.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "devicewnd/print_task.h"
#include "platform/host/host_context.h"
#include "platform/host/host_subscriber.h"
#include "platform/host/message_loop.h"
#include "platform/host/printer_events.h"
#include "webbridge/nex_printer_task_mgr.h"

namespace apps {
namespace {

// The end of the discovery's search as the host hears it: "the search found 2 printer(s): A, B".
class SearchHeard final : public host::Subscriber<INEXPrinterEvent> {
public:
    SearchHeard() : Subscriber({L"OnFinshFindPrintTask"}) {}
    HRESULT OnCheckCmdFromMobile(uint64_t) override { return S_OK; }
    HRESULT OnCheckCmdFromPC() override { return S_OK; }
    HRESULT OnFinshFindPrintTask(std::vector<CMVStringW> addresses) override {
        std::string line = "the search found " + std::to_string(addresses.size()) + " printer(s)";
        // An empty result skips the loop and leaves "the search found 0 printer(s)", with no
        // colon.
        for (size_t i = 0; i < addresses.size(); ++i)
            line += (i == 0 ? ": " : ", ") + Util::Convert::Utf8FromWS(addresses[i].str());
        Hear(line);
        return S_OK;
    }
};

}  // namespace

bool InstallPrinterSearch(const std::string& dataDir, const std::string& targetsFile) {
    namespace fs = std::filesystem;
    // Having no target list counts as success, and a copy from an earlier run stays in place.
    if (targetsFile.empty() || !fs::exists(targetsFile)) return true;
    const fs::path bin = fs::path(dataDir) / "plugins" / "NEX" / "bin";
    std::error_code error;
    fs::create_directories(bin, error);
    // copy_file sets the error afresh, so a folder that could not be made shows up here as a
    // failed copy.
    if (fs::copy_file(targetsFile, bin / "printer_probe_targets.txt", fs::copy_options::overwrite_existing, error))
        return true;
    std::fprintf(stderr, "nexhost: cannot copy %s into %s: %s\n", targetsFile.c_str(), bin.c_str(), error.message().c_str());
    return false;
}

void StartPrinters(host::HostContext& context, const PluginLoader& plugin, INEXEngine& api) {
    const CComPtr<IUnknown> manager = plugin.Object(webbridge::CNEXPrinterTaskMgr::kClsid);
    Util::Misc::RunOnMainLoop([&] {
        CComPtr<INEXPrinterTaskMgr> printers;
        if (manager) manager.QueryInterface(printers);
        CComPtr<IMVArray> list;
        api.GetDeviceList(&list);
        // Without a manager or a device list no tasks are readied, but the search below still
        // runs.
        for (uint32_t i = 0; printers && list && i < list->GetCount(); ++i) {
            CComPtr<IMVData> device, product;
            uint64_t din = 0;
            uint32_t productId = 0, type = 0;
            if (FAILED(list->GetItem(i, &device)) || !device) continue;
            device->GetUInt64("u64Din", &din);
            device->GetDWord("dwPruductId", &productId);
            // The type starts at 0 for each device, so a failed lookup cannot inherit the previous
            // device's type.
            if (SUCCEEDED(api.GetProductInfo(productId, &product)) && product) product->GetDWord("dwDeviceType", &type);
            if (type != kPrinterDeviceType) continue;
            printers->InitForDin(din);
            std::printf("printers: print tasks of printer %" PRIu64 " ready\n", din);
        }
        const CComPtr<SearchHeard> search(new SearchHeard);
        search->SetEcho("printers: ");
        // Subscribed before the command is raised, or a search that ends at once would go unheard.
        context.SubscribeHostEvent(INEXPrinterEvent::kIid, GUID_NULL, nullptr, static_cast<INEXPrinterEvent*>(search.get()));
        std::printf("printers: command from the PC told %zu discovery object(s)\n", host::RaisePrinterCmdFromPC(context));
    });
    // Piped output is usually held in a buffer; flushing lets a reader see these lines now.
    std::fflush(stdout);
}

}  // namespace apps
