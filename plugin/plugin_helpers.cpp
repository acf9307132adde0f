#include "plugin/plugin_helpers.h"

#include <cwchar>
#include <vector>

#include "devicewnd/device_message_content.h"
#include "platform/host/host_files.h"
#include "platform/host/host_identity.h"
#include "platform/host/host_records.h"
#include "platform/host/login_session.h"
#include "platform/host/string_table.h"
#include "plugin/device_list_provider.h"
#include "plugin/engine_interfaces.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/nex_config.h"

namespace plugin {
namespace {

constexpr const char* kTag = "PluginHelpers";

std::wstring Decimal(uint64_t value) { return std::to_wstring(value); }

// The host path with a part appended the way the host joins paths.
std::wstring PathAppend(std::wstring base, const std::wstring& more) {
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/' && base.back() != L':') base += L'\\';
    std::wstring tail = more;
    while (!tail.empty() && tail.front() == L'\\') tail.erase(0, 1);
    return base + tail;
}

CComPtr<IMVData> EngineDeviceBag(uint64_t din) {
    CComPtr<INEXEngine> engine;
    CComPtr<IMVData> bag;
    if (!GetNEXEngine(engine) || !engine || FAILED(engine->GetDeviceInfo(din, &bag))) bag.Release();
    return bag;
}

}  // namespace

std::wstring GetUserSessionKey() {
    CComPtr<ILoginSessionBuffers> session;
    CComPtr<IMVBuffer> key;
    if (!GetLoginInfoService(session) || !session || FAILED(session->GetBuffer("bufZelogin2SKey", &key)) ||
        !key) {
        return {};
    }
    return Util::Convert::AnsiToUnicode(std::string(reinterpret_cast<const char*>(key->GetData()), key->GetSize()));
}

std::wstring LoadPluginText(const wchar_t* name) { return MVLoadString(name, GetPluginModuleName().c_str()).str(); }

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

bool MVBufferPtr::Ensure() { return m_p || SUCCEEDED(Util::Data::CreateMVBuffer(&m_p)); }

void MVBufferPtr::SetData(const uint8_t* data, uint32_t length) {
    if (Ensure()) m_p->SetContent(data, length);
}

uint32_t MVBufferPtr::SetSize(uint32_t length) {
    if (!Ensure()) return 0;
    std::vector<uint8_t> bytes(m_p->GetData(), m_p->GetData() + m_p->GetSize());
    bytes.resize(length);
    m_p->SetContent(bytes.data(), length);
    return m_p->GetSize();
}

uint32_t MVBufferPtr::Write(const uint8_t* data, uint32_t length) {
    if (!Ensure() || (!data && length)) return 0;
    std::vector<uint8_t> bytes(m_p->GetData(), m_p->GetData() + m_p->GetSize());
    bytes.insert(bytes.end(), data, data + length);
    m_p->SetContent(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return length;
}

void MVBufferPtr::Assign(IMVBuffer* other) {
    if (other == m_p.get()) return;
    if (!other) {
        m_p.Release();
        return;
    }
    // Copied first: `other` may be this buffer's content seen through another pointer.
    const std::vector<uint8_t> bytes(other->GetData(), other->GetData() + other->GetSize());
    SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

CMVBSTR Utf8ToBSTR(const char* utf8) { return CMVBSTR(Util::Convert::Utf8ToWS(utf8 ? utf8 : "").c_str()); }

int64_t GetServerTime() {
    CheckOnMainThread(kTag, "GetServerTime");
    return Util::Time::GetRegulatedTime();
}

void ReportDeviceEvent(uint64_t din, uint32_t operationId, uint32_t productId, const CMVBSTR& extra) {
    CheckOnMainThread(kTag, "ReportDeviceEvent");
    const std::wstring dinText = Decimal(din);
    if (productId == 0 && din != 0) {
        DeviceItemPtr item;
        if (GetDeviceItem(din, item) && item) productId = item->m_dwProductId;
    }
    Util::DataReport2::RealTimeReport(134241311, operationId, productId, dinText.c_str(), extra ? extra : L"",
                                      0);
}

float GetDeviceSdkVersion(uint64_t din) {
    CheckOnMainThread(kTag, "GetDeviceSdkVersion");
    CComPtr<IMVData> bag = EngineDeviceBag(din);
    if (!bag) return 0;
    return static_cast<float>(
        std::wcstod(Util::Data::GetMVDataStr(bag, "strSSOBid_Version").c_str(), nullptr));
}

uint32_t GetDeviceTypeOfDevice(uint64_t din) {
    CheckOnMainThread(kTag, "GetDeviceTypeOfDevice");
    CComPtr<IMVData> bag = EngineDeviceBag(din);
    CComPtr<INEXEngine> engine;
    uint32_t productId = 0, type = 0;
    if (!bag || FAILED(bag->GetDWord("dwPruductId", &productId)) || !GetNEXEngine(engine) || !engine)
        return 0;
    CComPtr<IMVData> product;
    if (FAILED(engine->GetProductInfo(productId, &product)) || !product) return 0;
    product->GetDWord("dwDeviceType", &type);
    return type;
}

std::wstring BuildProductIconUrl(uint32_t productId) {
    CheckOnMainThread(kTag, "BuildProductIconUrl");
    const std::wstring id = Decimal(productId);
    std::wstring padded = id.size() < 8 ? L"00000000" + id : id;
    padded = padded.substr(padded.size() - 8);
    std::wstring url = MVLoadString(L"IDS_URI_PRODUCT_ICON_FORMAT", GetPluginModuleName().c_str()).str();
    ReplaceAll(url, L"$FULLAPPID0$", padded.substr(0, 2));
    ReplaceAll(url, L"$FULLAPPID2$", padded.substr(2, 2));
    ReplaceAll(url, L"$FULLAPPID4$", padded.substr(4, 2));
    ReplaceAll(url, L"$FULLAPPID6$", padded.substr(6, 2));
    ReplaceAll(url, L"$PID$", id);
    return url;
}

std::wstring GetDeviceDisplayName(uint64_t din) {
    CheckOnMainThread(kTag, "GetDeviceDisplayName");
    DeviceItemPtr item;
    return GetDeviceItem(din, item) && item ? item->GetDisplayName() : std::wstring();
}

std::wstring GetCameraRecordFolder(uint64_t din) {
    CheckOnMainThread(kTag, "GetCameraRecordFolder");
    NEXConfig config;
    char key[64];
    std::snprintf(key, sizeof key, "NEXCamPath_%llu", static_cast<unsigned long long>(din));
    std::wstring folder = config.GetString(key, L"");
    if (!folder.empty()) return folder;
    const std::wstring hostFolder = PathAppend(L"UserDataRoot:", L"\\NEX\\IPCAM");
    if (!FS::IsDirectoryExist(hostFolder)) FS::CreateDirectoryW(hostFolder);
    // The real folder uses this platform's separator.
    std::wstring real = FS::GetFileSystemDirectory(L"UserDataRoot:");
    if (!real.empty() && real.back() != L'/') real += L'/';
    folder = real + L"NEX/IPCAM";
    config.SetString(key, folder);
    return folder;
}

CComPtr<IHostConversation> FindHostConversation(const wchar_t* kind, const wchar_t* subKind, const wchar_t* key) {
    CComPtr<IHostObjectLookup> lookup;
    CComPtr<IUnknown> object;
    CComPtr<IHostConversation> conversation;
    if (!GetHostObjectLookupService(lookup) || !lookup || FAILED(lookup->Lookup(kind, subKind, key, &object)) ||
        !object || FAILED(object.QueryInterface(conversation))) {
        conversation.Release();
    }
    return conversation;
}

CComPtr<IHostConversation> FindDeviceConversation(uint64_t din) {
    return FindHostConversation(L"device", L"msg", Decimal(din).c_str());
}

uint32_t GetDeviceUnreadCount(uint64_t din) {
    CheckOnMainThread(kTag, "GetDeviceUnreadCount");
    uint32_t count = 0;
    if (CComPtr<IHostConversation> conversation = FindDeviceConversation(din)) conversation->GetUnreadCount(&count);
    return count;
}

std::wstring GetMsgPreviewText(IMVData* msg) {
    switch (devicewnd::GetMsgType(msg)) {
        case devicewnd::kMsgTypeAudio:
            return MVLoadString(L"IDS_NEX_MSGPREVIEW_PTT", GetPluginModuleName().c_str()).str();
        case devicewnd::kMsgTypeStruct: return Util::Data::GetMVDataStr(msg, devicewnd::kKeyTitle).str();
        case devicewnd::kMsgTypeText: return Util::Data::GetMVDataStr(msg, devicewnd::kKeyRawMsg).str();
        case devicewnd::kMsgTypeFile: return Util::Data::GetMVDataStr(msg, devicewnd::kKeyFileName).str();
        default: return {};
    }
}

bool IsWindowsXP() {
    CheckOnMainThread(kTag, "IsWindowsXP");
    return false;
}

void SetWebViewerVars(const std::wstring& picturePath) {
    CheckOnMainThread(kTag, "SetWebViewerVars");
    CComPtr<IFileUploadService> service;
    CComPtr<IMVData> vars;
    if (!GetFileUploadService(service) || !service || FAILED(Util::Data::CreateMVData(&vars)) || !vars)
        return;
    vars->SetDWord("g_dwLoadingType", 5);
    vars->SetStr("g_strOpenpic", picturePath.c_str());
    service->OpenInViewer(picturePath.c_str(), vars, 0, 4);
}

}  // namespace plugin
