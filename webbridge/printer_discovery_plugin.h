// PrinterDiscoveryPlugin {6CE9B633}: finds printers on the local network when the host says that a
// command came from the PC or from a phone (INEXPrinterEvent, whose sink GetEventSink hands out),
// reads each printer's product and ePrint configuration over HTTP (the supported models from the
// type configuration first, once per object), asks the back end whether a supported, ready printer
// is bound, and reacts with at most one CC message to the phone that asked and at most one tip per
// object life. The search runs on CFindHpPrint's thread and posts its address list to the main loop
// through the object's weak reference, where OnFinshFindPrintTask is fired: the printer and support
// lists live on the main thread only. A new search releases the previous one's printer clients;
// FinalRelease stops the search (bounded wait) and cancels every download.
// Host main thread only (checked in debug builds).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/module.h"
#include "platform/host/host_cs_service.h"
#include "platform/host/host_http_client.h"
#include "platform/host/plugin_context.h"
#include "platform/host/printer_events.h"
#include "plugin/engine_interfaces.h"
#include "plugin/event_delegate.h"
#include "plugin/weak_ref.h"
#include "webbridge/find_hp_print.h"
#include "webbridge/print_tip_frame.h"
#include "webbridge/printer_type_config.h"

namespace webbridge {

// One printer of the last search.
struct PrinterRecord {
    CMVStringW Host;  // the printer's base URL
    std::string MakeAndModel;
    std::string SerialNumber;
    std::string ProductNumber;
    std::string PrinterID;
    std::string tip_url;
    std::string tip_url2;
    std::unique_ptr<CHttpClient> pClient;  // made for the product configuration, used again for ePrint
};

template <class Impl>
struct PrinterEventForwarder : INEXPrinterEvent {
    using Interface = INEXPrinterEvent;
    using Handlers = std::tuple<HRESULT(uint64_t), HRESULT(std::vector<CMVStringW>), HRESULT()>;
    HRESULT OnCheckCmdFromMobile(uint64_t din) override { return Self()->template Invoke<0>(din); }
    HRESULT OnFinshFindPrintTask(std::vector<CMVStringW> list) override {
        return Self()->template Invoke<1>(std::move(list));
    }
    HRESULT OnCheckCmdFromPC() override { return Self()->template Invoke<2>(); }

private:
    Impl* Self() { return static_cast<Impl*>(this); }
};

class PrinterDiscoveryPlugin : public com::DispatchImpl<IPluginObject>, public IProvideClassInfo, public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{6CE9B633-A47E-4B95-8F18-64BAA826B73E}");
    static constexpr uint32_t kPCCmdIntervalS = 691200;       // 8 days
    static constexpr uint32_t kPCTipIntervalS = 2678400;      // 31 days
    static constexpr uint32_t kMobileCmdIntervalS = 172800;   // 2 days
    static constexpr uint32_t kTipIntervalS = 2592000;        // 30 days
    static constexpr uint32_t kSearchStopWaitMs = 500;
    static constexpr uint16_t kCsCmdNo = 0x3D9;

    PrinterDiscoveryPlugin();
    ~PrinterDiscoveryPlugin() override;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    // The component interface: FinalConstruct, FinalRelease, GetEventSink.
    HRESULT Init() override;
    HRESULT Uninit() override;
    HRESULT GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

    // The printer events.
    HRESULT OnCheckCmdFromMobile(uint64_t din);
    HRESULT OnFinshFindPrintTask(std::vector<CMVStringW> addressList);
    HRESULT OnCheckCmdFromPC();
    // The search's end, posted from its thread: fires OnFinshFindPrintTask to every subscriber.
    void FirePrinterFoundEvent(std::vector<CMVStringW> addressList);

    // The downloads, the bind check and the reactions.
    HRESULT OnDownloadComplete(CHttpClient* client, int32_t errorCode);
    HRESULT OnSendCsRecvReply(IMVData* reply, IMVData* request);

    // What a test looks at.
    const std::vector<SupportEntry>& SupportList() const { return m_vecSupport; }
    const std::vector<PrinterRecord>& PrinterList() const { return m_vecPrinters; }
    uint64_t CCTarget() const { return m_u64CCTarget; }

private:
    // The sink of every download: the Part's HTTP client callback.
    class HttpSink final : public IHttpClientEvents {
    public:
        explicit HttpSink(PrinterDiscoveryPlugin* owner) : m_pOwner(owner) {}
        HRESULT OnDownloadComplete(CHttpClient* client, int32_t code) override {
            return m_pOwner->OnDownloadComplete(client, code);
        }
        HRESULT OnConnecting(uint32_t, uint32_t) override { return E_NOTIMPL; }
        HRESULT OnConnected(uint32_t, const wchar_t*) override { return E_NOTIMPL; }
        HRESULT OnDownloadStart(uint32_t, int64_t) override { return E_NOTIMPL; }
        HRESULT OnRedirected(uint32_t, const wchar_t*, uint32_t) override { return S_OK; }
        HRESULT OnRecvData(uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t) override { return E_NOTIMPL; }

    private:
        PrinterDiscoveryPlugin* const m_pOwner;
    };

    void StartFindHpPrint();
    void StartDownloadTypeConfig();
    void StartDownloadProductConfig();
    void StartDownloadePrintConfig(const CMVStringW& host, CHttpClient* client);
    void ParseTypeConfig(const std::string& text);
    void ParseXML_ProductConfig(const std::wstring& file, const CMVStringW& host);
    void ParseXML_ePrintConfig(const std::wstring& file, const CMVStringW& host);
    void SendCsMsg(const PrinterRecord& record);
    void TipFromConfig(IMVData* request);
    void SendCCMsg(const std::string& dinText, const std::string& qrOpenUrl, const std::string& qrPicUrl,
                   const std::string& tipUrl);
    void ShowTip(const std::string& qrPicUrl, const std::string& tipUrl);
    HRESULT OnSendCsTimeOut(IMVData*) { return S_OK; }
    PrinterRecord* FindPrinter(const CMVStringW& host);
    void StopSearch();

    plugin::WeakRefOwner<PrinterDiscoveryPlugin> m_weak{this};
    std::unique_ptr<CHttpClient> m_pTypeConfigClient = std::make_unique<CHttpClient>();
    HttpSink m_httpSink{this};
    uint64_t m_u64CCTarget = 0;
    plugin::EventDelegateHolder<PrinterDiscoveryPlugin, PrinterEventForwarder> m_printerSink{this};
    uint32_t m_bTipShown = 0;
    std::vector<SupportEntry> m_vecSupport;
    std::vector<PrinterRecord> m_vecPrinters;
    plugin::EventDelegateHolder<PrinterDiscoveryPlugin, plugin::HostCSSinkForwarder> m_csSink{this};
    std::unique_ptr<CFindHpPrint> m_pFindTask;
    CPrintTipFrame m_tipFrame;
};

}  // namespace webbridge
