/*
 * Performs one search from start to end on its own thread, using only members fixed at
 * construction, so it needs no lock. A missing library or export posts nothing, while a null
 * answer still posts an empty list.
 */
#include "webbridge/find_hp_print.h"

#include <string_view>
#include <vector>

#include "platform/host/safe_load_library.h"
#include "plugin/member_task.h"
#include "plugin/plugin_log.h"
#include "webbridge/printer_address_list.h"
#include "webbridge/printer_discovery_plugin.h"

namespace webbridge {
namespace {
constexpr const wchar_t* kTag = L"CFindHpPrint";
using FindPrinterInLanFn = const char* (*)();
}  // namespace

void CFindHpPrint::Run() {
    NEX_LOG(2, kTag, L"CFindPrintTask try start");
    // The library stays loaded: the answer it gave is its own, and it may be asked again.
    HMODULE library = Util::Sys::SafeLoadLibrary(m_strLibraryPath.c_str());
    if (!library) return;
    // The export carries no type, so this cast must match its real signature.
    auto find = reinterpret_cast<FindPrinterInLanFn>(GetProcAddress(library, "FindPrinterInLan"));
    if (!find) return;
    const char* answer = find();
    std::vector<CMVStringW> urls;
    // A string_view cannot be built from a null pointer, hence the test.
    if (answer) urls = ParsePrinterAddresses(std::string_view(answer), m_strUrlTemplate.c_str());
    plugin::PostToMainLoop(m_owner, &PrinterDiscoveryPlugin::FirePrinterFoundEvent, 0, std::move(urls));
    NEX_LOG(2, kTag, L"CFindPrintTask Stop");
}

}  // namespace webbridge
