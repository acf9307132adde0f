/*
 * Searches for network printers after a command from the PC or a phone, and ends in a tip about
 * binding one. A search thread reports addresses through the event sink; each becomes a record
 * whose product file is matched against a downloaded support list, and whose ePrint file then
 * decides between asking the back end and using the configured tip at once. The handlers check
 * that they run on the main thread, and the host string kept in a download's user data leads its
 * result back to the record.
 */
#include "webbridge/printer_discovery_plugin.h"

#include <algorithm>

#include "platform/host/cc_message_service.h"
#include "platform/host/cs_seq_source.h"
#include "platform/host/host_files.h"
#include "platform/host/mv_string.h"
#include "platform/host/xml_node.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/nex_config.h"
#include "plugin/plugin_helpers.h"
#include "plugin/plugin_log.h"
#include "webbridge/printer_bind_status.h"
#include "webbridge/printer_xml_config.h"

namespace webbridge {
namespace {

constexpr const wchar_t* kTag = L"CFindHpPrint";
constexpr const char* kCheckTag = "PrinterDiscoveryPlugin";
constexpr const char* kLastPCCmd = "NEXPrinter_Last_PC_CMD";
constexpr const char* kLastMobileCmd = "NEXPrinter_Last_Mobile_CMD";
constexpr const char* kTipShowTime = "NEXPrinter_TipShowTime";
constexpr const wchar_t* kBindStatusCmd = L"brovacloud.device_check_bindstatus";
constexpr const wchar_t* kBindStatusType = L"morvane.im.cs.cmd0x3d9.ReqBody";

// Stored in a client's user data so that one completion handler can tell which file arrived. 0 is
// not used: a missing "Step" reads as 0 and is ignored.
enum Step : uint32_t { kStepTypeConfig = 1, kStepProductConfig = 2, kStepEPrintConfig = 3 };

std::wstring Wide(const std::string& utf8) { return Util::Convert::Utf8ToWS(utf8); }

// ASCII letters compared without case; other bytes as they are.
bool EqualsNoCase(const std::string& a, const std::string& b) {
    // The form with both end iterators also compares the lengths. The unsigned char parameters
    // matter because tolower is undefined for negative values, which bytes above 0x7F could
    // become.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

// Seconds since `then`, as the unsigned 32-bit difference of two server times.
uint32_t SecondsSince(int64_t now, int32_t then) {
    // Cutting both sides to 32 bits keeps the result right for a time that was stored as a
    // negative int32_t: 3000000000 is kept as -1294967296, and at 3000000100 the difference is
    // still 100. A `then` of 0, meaning nothing stored, gives the whole server time; a `then`
    // later than `now` wraps to a huge number and so counts as long ago.
    return static_cast<uint32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(then));
}

// `host` is null for the type config, which belongs to no single printer; the key is then left
// out.
CComPtr<IMVData> StepData(uint32_t step, const CMVStringW* host) {
    CComPtr<IMVData> data;
    if (FAILED(Util::Data::CreateMVData(&data))) return data;
    if (host) data->SetStr("Host", host->c_str());
    data->SetDWord("Step", step);
    return data;
}

CComPtr<IMVXmlNode> LoadXml(const std::wstring& file) {
    CComPtr<IMVXmlNode> document;
    // A failed load is reduced to null, so the readers see either a loaded document or none.
    if (file.empty() || FAILED(Util::FS::LoadXmlByName(file, &document))) document.Release();
    return document;
}

}  // namespace

PrinterDiscoveryPlugin::PrinterDiscoveryPlugin() = default;

// Uninit may thus run a second time after an explicit call, so each of its steps must bear being
// repeated.
PrinterDiscoveryPlugin::~PrinterDiscoveryPlugin() { Uninit(); }

void* PrinterDiscoveryPlugin::Cast(REFIID iid) {
    // COM expects IUnknown to give the same pointer on every query, so it takes one fixed route
    // through IPluginObject.
    if (iid == IID_OF(IUnknown) || iid == IPluginObject::kIid || iid == IPluginObject::kIid2 ||
        iid == IID_OF(IDispatch)) {
        return static_cast<IPluginObject*>(this);
    }
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT PrinterDiscoveryPlugin::Init() {
    // Handlers are bound by slot number, not by name, so a handler has to keep its number when
    // these lines are changed.
    m_printerSink->Bind<0>(&PrinterDiscoveryPlugin::OnCheckCmdFromMobile);
    m_printerSink->Bind<1>(&PrinterDiscoveryPlugin::OnFinshFindPrintTask);
    m_printerSink->Bind<2>(&PrinterDiscoveryPlugin::OnCheckCmdFromPC);
    m_csSink->Bind<0>(&PrinterDiscoveryPlugin::OnSendCsRecvReply);
    m_csSink->Bind<1>(&PrinterDiscoveryPlugin::OnSendCsTimeOut);
    return S_OK;
}

HRESULT PrinterDiscoveryPlugin::Uninit() {
    // A search result still on its way reaches no one, and no download reports any more.
    m_weak.Invalidate();
    m_printerSink->ReleaseHandlers();
    m_csSink->ReleaseHandlers();
    // Comes after the weak pointer is invalidated: a search that finishes during the wait has no
    // plugin left to report to.
    StopSearch();
    // The records own the clients of the product and ePrint downloads. The type config client is a
    // separate member and is cancelled by itself.
    m_vecPrinters.clear();
    if (m_pTypeConfigClient) m_pTypeConfigClient->Cancel();
    return S_OK;
}

HRESULT PrinterDiscoveryPlugin::GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) {
    if (!sink) return E_POINTER;
    *sink = nullptr;
    // Any other interface is refused with `sink` already null; on success the caller gets a
    // reference of its own to release.
    if (eventIid != INEXPrinterEvent::kIid) return E_NOINTERFACE;
    *sink = m_printerSink.Sink();
    (*sink)->AddRef();
    return S_OK;
}

HRESULT PrinterDiscoveryPlugin::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

HRESULT PrinterDiscoveryPlugin::OnCheckCmdFromPC() {
    plugin::CheckOnMainThread(kCheckTag, "OnCheckCmdFromPC");
    NEX_LOG(2, kTag, L"check CMD from PC");
    const int64_t now = plugin::GetServerTime();
    plugin::NEXConfig config;
    const int32_t last = config.GetInt(kLastPCCmd, 0);
    const int32_t tipShown = config.GetInt(kTipShowTime, 0);
    // Two limits must both have passed: the time since the last PC command, where 0 means there
    // was none, and the time since the last tip.
    if ((last == 0 || SecondsSince(now, last) >= kPCCmdIntervalS) && SecondsSince(now, tipShown) >= kPCTipIntervalS) {
        StartFindHpPrint();
        // Stored even when StartFindHpPrint returned early because a search was still running, so
        // the interval counts from the command and not from a search.
        config.SetInt(kLastPCCmd, static_cast<int32_t>(now));
    }
    return S_OK;
}

HRESULT PrinterDiscoveryPlugin::OnCheckCmdFromMobile(uint64_t din) {
    plugin::CheckOnMainThread(kCheckTag, "OnCheckCmdFromMobile");
    NEX_LOG(2, kTag, L"check CMD from mobile");
    // Set before the interval test, so even a command that starts nothing makes this phone the
    // target of a search already under way.
    m_u64CCTarget = din;
    const int64_t now = plugin::GetServerTime();
    plugin::NEXConfig config;
    const int32_t last = config.GetInt(kLastMobileCmd, 0);
    // The interval applies only to a target whose upper 32 bits are set. Any other target searches
    // at once, though SendCCMsg will later send it nothing.
    if ((din >> 32) != 0 && last != 0 && SecondsSince(now, last) < kMobileCmdIntervalS) return S_OK;
    StartFindHpPrint();
    config.SetInt(kLastMobileCmd, static_cast<int32_t>(now));
    return S_OK;
}

void PrinterDiscoveryPlugin::StopSearch() {
    if (!m_pFindTask) return;
    if (!m_pFindTask->StopThread(kSearchStopWaitMs)) NEX_LOG(2, kTag, L"the last search outlived its stop wait");
    m_pFindTask.reset();  // joins a thread that outlived the wait
}

void PrinterDiscoveryPlugin::StartFindHpPrint() {
    // A running search or type config download is left to finish, since its result needs the
    // current records. Product and ePrint downloads are not tested here and are ended by the
    // clearing below.
    if ((m_pFindTask && m_pFindTask->IsThreadRunning()) || m_pTypeConfigClient->IsRunning()) return;
    NEX_LOG(2, kTag, L"StartFindHpPrint");
    // The previous search's printers go, and their downloads with them.
    m_vecPrinters.clear();
    StopSearch();
    const std::wstring library = FS::ConvertToPureFile(plugin::GetPluginRootPath().str() + L"bin\\Ostrel.dll");
    // The task gets a weak pointer, which Uninit invalidates, and not the plugin itself.
    m_pFindTask = std::make_unique<CFindHpPrint>(m_weak.GetWeakPtr(), library, plugin::LoadPluginText(L"IDS_PRINTER_URL"));
    if (!m_pFindTask->StartThread()) NEX_LOG(2, kTag, L"the search thread did not start");
}

void PrinterDiscoveryPlugin::FirePrinterFoundEvent(std::vector<CMVStringW> addressList) {
    // Subscribers are collected first and held by reference, so one that changes the subscriptions
    // during its call does not disturb the loop.
    std::vector<CComPtr<INEXPrinterEvent>> sinks;
    plugin::CollectEventSubscribers(sinks, nullptr, L"OnFinshFindPrintTask");
    for (const CComPtr<INEXPrinterEvent>& sink : sinks) sink->OnFinshFindPrintTask(addressList);
}

HRESULT PrinterDiscoveryPlugin::OnFinshFindPrintTask(std::vector<CMVStringW> addressList) {
    plugin::CheckOnMainThread(kCheckTag, "OnFinshFindPrintTask");
    NEX_LOG(2, kTag, L"OnFinshFindPrintTask %d", static_cast<int>(addressList.size()));
    if (addressList.empty()) return S_OK;
    // The strings are moved out of this handler's own copy of the list. The records must exist
    // before the downloads below start, because StartDownloadProductConfig walks them.
    for (CMVStringW& address : addressList) m_vecPrinters.push_back(PrinterRecord{.Host = std::move(address)});
    // The support list is kept between searches. While it is empty it is fetched first, and
    // ParseTypeConfig then starts the product downloads; later searches go straight to those.
    if (m_vecSupport.empty())
        StartDownloadTypeConfig();
    else
        StartDownloadProductConfig();
    return S_OK;
}

void PrinterDiscoveryPlugin::StartDownloadTypeConfig() {
    NEX_LOG(2, kTag, L"StartDownloadTypeConfig");
    m_pTypeConfigClient->SetUserdata(StepData(kStepTypeConfig, nullptr).get());
    // This config is parsed as text from memory, while the two XML files go to disk because
    // LoadXml opens them by file name.
    if (!m_pTypeConfigClient->DownloadToBuffer(plugin::LoadPluginText(L"IDS_HP_CONFIG_URL"), 0, &m_httpSink))
        NEX_LOG(2, kTag, L"StartDownloadTypeConfig did not start");
}

void PrinterDiscoveryPlugin::StartDownloadProductConfig() {
    const std::wstring path = plugin::LoadPluginText(L"IDS_PRINTER_PRODUCT_URL");
    for (PrinterRecord& record : m_vecPrinters) {
        // Each printer has its own client, so the downloads run independently and one that fails
        // does not hold up the rest.
        record.pClient = std::make_unique<CHttpClient>();
        // Host serves as the front part of the URL and also, unchanged, as the key by which
        // FindPrinter gets back to the record.
        const std::wstring url = record.Host.str() + path;
        record.pClient->SetUserdata(StepData(kStepProductConfig, &record.Host).get());
        NEX_LOG(2, kTag, L"StartDownloadProductConfig url=%ls", url.c_str());
        if (!record.pClient->DownloadToFile(url, 0, &m_httpSink)) NEX_LOG(2, kTag, L"the download did not start");
    }
}

void PrinterDiscoveryPlugin::StartDownloadePrintConfig(const CMVStringW& host, CHttpClient* client) {
    if (!client) return;
    const std::wstring url = host.str() + plugin::LoadPluginText(L"IDS_PRINTER_EPRINT_URL");
    // The client is the one that fetched the product file, so its old user data must be replaced
    // before the download starts; otherwise the result would be handled as a product config again.
    client->SetUserdata(StepData(kStepEPrintConfig, &host).get());
    NEX_LOG(2, kTag, L"StartDownloadePrintConfig url=%ls", url.c_str());
    if (!client->DownloadToFile(url, 0, &m_httpSink)) NEX_LOG(2, kTag, L"the download did not start");
}

HRESULT PrinterDiscoveryPlugin::OnDownloadComplete(CHttpClient* client, int32_t errorCode) {
    plugin::CheckOnMainThread(kCheckTag, "OnDownloadComplete");
    CComPtr<IMVData> data;
    // Without user data the result belongs to no known step and is dropped.
    if (!client || client->GetUserdata(&data) != S_OK || !data) return S_OK;
    uint32_t step = 0;
    data->GetDWord("Step", &step);
    NEX_LOG(2, kTag, L"OnDownloadComplete dwStep=%d error_code=%d", static_cast<int>(step), errorCode);
    // Codes 0 and 1 both go on to parsing. Any other code ends the chain for this file with just
    // the log line above.
    if (errorCode != 0 && errorCode != 1) return S_OK;
    const CMVStringW host = Util::Data::GetMVDataStr(data, "Host");
    switch (step) {
        case kStepTypeConfig: {
            const std::vector<uint8_t>& body = client->GetDownloadBuffer();
            ParseTypeConfig(std::string(body.begin(), body.end()));
            break;
        }
        case kStepProductConfig:
            ParseXML_ProductConfig(client->GetDownloadQNCPath(), host);
            break;
        case kStepEPrintConfig:
            ParseXML_ePrintConfig(client->GetDownloadQNCPath(), host);
            break;
        default:
            break;
    }
    return S_OK;
}

void PrinterDiscoveryPlugin::ParseTypeConfig(const std::string& text) {
    // The namespace is spelled out because the member function of the same name hides the free
    // one. When the text cannot be parsed the support list stays as it was, and if that is empty
    // the next search downloads the config again.
    std::optional<std::vector<SupportEntry>> entries = webbridge::ParseTypeConfig(text);
    if (!entries) return;
    for (SupportEntry& entry : *entries) m_vecSupport.push_back(std::move(entry));
    if (m_vecSupport.empty()) {
        NEX_LOG(2, kTag, L"am config support list is empty");
        return;
    }
    StartDownloadProductConfig();
}

// The pointer leads into m_vecPrinters and holds only until that vector changes. Null means the
// host is not among the current printers.
PrinterRecord* PrinterDiscoveryPlugin::FindPrinter(const CMVStringW& host) {
    const auto it = std::find_if(m_vecPrinters.begin(), m_vecPrinters.end(),
                                 [&](const PrinterRecord& r) { return r.Host.str() == host.str(); });
    return it == m_vecPrinters.end() ? nullptr : &*it;
}

void PrinterDiscoveryPlugin::ParseXML_ProductConfig(const std::wstring& file, const CMVStringW& host) {
    NEX_LOG(2, kTag, L"ParseXML_ProductConfig IP = %ls", host.c_str());
    const std::optional<ProductConfig> product = ReadProductConfig(LoadXml(file));
    if (!product) return;
    for (const SupportEntry& entry : m_vecSupport) {
        // Model and product number must both match, without regard to case.
        if (!EqualsNoCase(product->MakeAndModel, entry.MakeAndModel) ||
            !EqualsNoCase(product->ProductNumber, entry.ProductNumber)) {
            continue;
        }
        PrinterRecord* record = FindPrinter(host);
        if (!record) continue;
        record->MakeAndModel = product->MakeAndModel;
        record->SerialNumber = product->SerialNumber;
        record->ProductNumber = product->ProductNumber;
        record->tip_url = entry.tip_url;
        record->tip_url2 = entry.tip_url2;
        StartDownloadePrintConfig(host, record->pClient.get());
        // The first matching entry wins: its two tip URLs are used, and the printer starts a
        // single ePrint download.
        return;
    }
    NEX_LOG(2, kTag, L"not in support list %ls", Wide(product->ProductNumber).c_str());
}

void PrinterDiscoveryPlugin::ParseXML_ePrintConfig(const std::wstring& file, const CMVStringW& host) {
    NEX_LOG(2, kTag, L"ParseXML_ePrintConfig ip = %ls", host.c_str());
    const std::optional<EPrintConfig> eprint = ReadEPrintConfig(LoadXml(file));
    if (!eprint) return;
    PrinterRecord* record = FindPrinter(host);
    if (!record) return;
    // Stored before the branch because SendCsMsg puts it into the query.
    record->PrinterID = eprint->PrinterID;
    // Only a printer that is both registered and connected is asked about at the back end. Any
    // other gets the tip URL from the support list straight away, with no query.
    if (eprint->RegistrationState == "registered" && eprint->XMPPConnectionState == "connected") {
        SendCsMsg(*record);
        return;
    }
    NEX_LOG(2, kTag, L"ParseXML_ePrintConfig eprint not ok ip = %ls", host.c_str());
    // Copied: the reactions below must not depend on the record staying where it is.
    const std::string tipUrl = record->tip_url;
    // The two calls are independent: SendCCMsg does nothing without a phone as target, and ShowTip
    // applies its own limits.
    SendCCMsg("", "", "", tipUrl);
    ShowTip("", tipUrl);
}

void PrinterDiscoveryPlugin::SendCsMsg(const PrinterRecord& record) {
    NEX_LOG(2, kTag, L"SendCsMsg");
    CComPtr<IHostCSService> service;
    if (!plugin::GetHostCSService(service) || !service) return;
    CComPtr<IMVData> request;
    if (FAILED(Util::Data::CreateMVData(&request))) return;
    request->SetWord("wCsCmdNo:", kCsCmdNo);
    request->SetStr("string_service_cmd", kBindStatusCmd);
    // The reply handler is given the request along with the reply, and TipFromConfig decodes this
    // body again to find the printer, so the model and serial number must stay in it.
    const std::string body =
        EncodeBindStatusQuery({record.SerialNumber, record.MakeAndModel, record.ProductNumber, record.PrinterID});
    request->SetBuf("bytes_body", reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()));
    // The back end needs the session key; it is never written to the log.
    const std::wstring skey = plugin::GetUserSessionKey();
    if (!skey.empty()) request->SetStr("string_skey", skey.c_str());
    // The host's command-985 form carries a CS sequence, taken from the host's sequence source.
    CComPtr<ICSSeqSource> seqSource;
    // Stays 0 when no sequence source can be created; the request is sent all the same.
    uint16_t seq = 0;
    if (plugin::HostCreateObject(host::kCSSeqSourceClsid, seqSource) && seqSource) seqSource->GetNextSeq(kCsCmdNo, &seq);
    request->SetWord("wCSSeq", seq);
    service->Send(request, kBindStatusType, m_csSink.Sink());
}

HRESULT PrinterDiscoveryPlugin::OnSendCsRecvReply(IMVData* reply, IMVData* request) {
    plugin::CheckOnMainThread(kCheckTag, "OnSendCsRecvReply");
    int32_t ret = -1;  // a reply without a result is no success
    if (reply) reply->GetInt("int32_ret", &ret);
    NEX_LOG(2, kTag, L"OnSendCsRecvReply nRet = %d", ret);
    if (ret != 0) return S_OK;
    CComPtr<IMVBuffer> body;
    // `reply` cannot be null here: ret starts at -1 and becomes 0 only when read from a reply.
    if (FAILED(reply->GetBuf("bytes_body", &body)) || !body) return S_OK;
    const std::optional<BindStatusReply> status = DecodeBindStatusReply(body->GetData(), body->GetSize());
    if (!status) return S_OK;
    NEX_LOG(2, kTag, L"OnSendCsRecvReply nexStatus = %d", static_cast<int>(status->dwStatus));
    // Status 2 with a QR picture gives the QR tip; status 2 without one, and status 1, fall back
    // to the configured tip. Other values show nothing.
    if (status->dwStatus == 2) {
        if (!status->strQrcodeUrl.empty()) {
            NEX_LOG(2, kTag, L"OnSendCsRecvReply has  strQrcodeUrl");
            SendCCMsg(status->strDin, status->strQrOpenUrl, status->strQrcodeUrl, "");
            ShowTip(status->strQrcodeUrl, "");
        } else {
            NEX_LOG(2, kTag, L"OnSendCsRecvReply no strQrcodeUrl");
            TipFromConfig(request);
        }
    } else if (status->dwStatus == 1) {
        TipFromConfig(request);
    }
    return S_OK;
}

void PrinterDiscoveryPlugin::TipFromConfig(IMVData* request) {
    CComPtr<IMVBuffer> body;
    if (!request || FAILED(request->GetBuf("bytes_body", &body)) || !body) return;
    const std::optional<BindStatusQuery> query = DecodeBindStatusQuery(body->GetData(), body->GetSize());
    if (!query) return;
    // The tips are copied out before any is used, because sending and showing may call into other
    // code, and a change to m_vecPrinters would break a loop still running over it.
    std::vector<std::string> tips;
    for (const PrinterRecord& record : m_vecPrinters) {
        // An exact comparison is enough, since the query was filled from the record's own strings.
        if (record.MakeAndModel == query->MakeAndModel && record.SerialNumber == query->SerialNumber)
            tips.push_back(record.tip_url2);
    }
    // Several records can match, but a sent message clears the target and a shown tip sets the
    // flag, so neither is repeated in later rounds.
    for (const std::string& tip : tips) {
        NEX_LOG(2, kTag, L"OnSendCsRecvReply get tip url from am");
        SendCCMsg("", "", "", tip);
        ShowTip("", tip);
    }
}

void PrinterDiscoveryPlugin::SendCCMsg(const std::string& dinText, const std::string& qrOpenUrl,
                                       const std::string& qrPicUrl, const std::string& tipUrl) {
    // Both 32-bit halves must be set: 0x100000007 passes, while 7 and 0x100000000 do not. A search
    // with no phone behind it stops here, as the target is then 0.
    if ((m_u64CCTarget & 0xFFFFFFFFu) == 0 || (m_u64CCTarget >> 32) == 0) return;
    NEX_LOG(2, kTag, L"SendCCMsg");
    CComPtr<IMVData> message, printer, state;
    if (FAILED(Util::Data::CreateMVData(&message)) || FAILED(Util::Data::CreateMVData(&printer)) ||
        FAILED(Util::Data::CreateMVData(&state))) {
        return;
    }
    // Callers without a device id pass empty text, which becomes 0.
    state->SetUInt64("uint64_printer_din", ParseDecimalDin(dinText));
    state->SetStr("str_printer_qr_open_url", Wide(qrOpenUrl).c_str());
    state->SetStr("str_printer_qr_pic_url", Wide(qrPicUrl).c_str());
    state->SetStr("str_printer_tip_url", Wide(tipUrl).c_str());
    printer->SetData("hp_printer_state_info", state);
    message->SetStr("str_service", L"printer");
    message->SetDWord("uint32_CMD", 6);
    message->SetData("msg_printer", printer);
    CComPtr<ICCMessageService> service;
    // The target is cleared below whether or not the service was found, so a message that could
    // not be sent is not tried again.
    if (plugin::QueryHostService(ICCMessageService::kIid, service) && service)
        service->SendCCMsg(m_u64CCTarget, message, 0);
    // One command from a phone gets at most one CC message.
    m_u64CCTarget = 0;
}

void PrinterDiscoveryPlugin::ShowTip(const std::string& qrPicUrl, const std::string& tipUrl) {
    if (m_bTipShown) {
        NEX_LOG(2, kTag, L"has ShowTip");
        return;
    }
    NEX_LOG(2, kTag, L"start ShowTip");
    const int64_t now = plugin::GetServerTime();
    // Returning here leaves the flag unset, so a later call can still show the tip once the
    // interval has passed.
    if (SecondsSince(now, plugin::NEXConfig().GetInt(kTipShowTime, 0)) < kTipIntervalS) {
        NEX_LOG(2, kTag, L"last show less than 30 days");
        return;
    }
    m_bTipShown = 1;
    NEX_LOG(2, kTag, L"ShowTip");
    m_tipFrame.Show(qrPicUrl, tipUrl);
}

}  // namespace webbridge
