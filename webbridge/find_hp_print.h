// CFindHpPrint: one printer search on a thread of its own. It loads the search library at the path
// it was given, calls its "FindPrinterInLan", turns the answer into printer URLs through the URL
// template and posts them to the discovery object's main loop through its weak reference (a search
// that outlives the object reaches no one). A missing library or export ends the search silently.
// Made, started, stopped and deleted on the main loop; Run runs on the search thread.
#pragma once

#include <string>

#include "platform/host/mv_thread_model.h"
#include "plugin/weak_ref.h"

namespace webbridge {

class PrinterDiscoveryPlugin;

class CFindHpPrint final : public CMVThreadModel {
public:
    CFindHpPrint(plugin::WeakPtr<PrinterDiscoveryPlugin> owner, std::wstring libraryPath, std::wstring urlTemplate)
        : m_owner(std::move(owner)), m_strLibraryPath(std::move(libraryPath)), m_strUrlTemplate(std::move(urlTemplate)) {}

private:
    void Run() override;

    const plugin::WeakPtr<PrinterDiscoveryPlugin> m_owner;
    const std::wstring m_strLibraryPath;
    const std::wstring m_strUrlTemplate;
};

}  // namespace webbridge
