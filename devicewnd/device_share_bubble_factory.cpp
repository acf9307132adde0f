/*
 * Answers the host's rich-media creation event by building a device-share card under the element
 * the host passes. Init binds the handler to the event sink, GetEventSink hands that sink to the
 * host, and Uninit drops the binding again. When the event arrives, OnCreateRichMedia completes
 * the message record from the host's parameters and lets the card build itself from it. If the
 * card refuses the record, a single text line takes its place.
 */
#include "devicewnd/device_share_bubble_factory.h"

#include "devicewnd/device_share_bubble.h"
#include "devicewnd/device_share_card_texts.h"
#include "devicewnd/element_helpers.h"
#include "plugin/engine_interfaces.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"

namespace devicewnd {
namespace {

constexpr const char* kTag = "DeviceShare";
// What the host's parameter bag hands on to the card, beside the message record.
constexpr const char* kCopiedFields[] = {"bNewMsg",           "nSource",    "iFrameContainer", "RichOleObjSrnTop",
                                         "RichOleObjSrnLeft", "RichOleObj", "pCustomData",     "dwTime",
                                         "dwRandom",          "dwChatPeerUin"};
constexpr int32_t kSourceWithArrow = 2;

// The line a message that makes no card shows.
void ShowFallback(IRDElement* parent) {
    CComPtr<IUnknown> object;
    CComPtr<IRDElement> text;
    // Without a text object the parent simply stays empty; the caller is not told.
    if (!CreateRDObject(IID_OF(IRDText), object) || FAILED(object.QueryInterface(text)) || !text) return;
    text->SetName(L"device_share_unreadable");
    text->SetText(ShareFallbackText().c_str());
    parent->AppendChild(text);
}

}  // namespace

void* DeviceShareBubbleFactory::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == IID_OF(IDispatch) || iid == IPluginObject::kIid ||
        iid == IPluginObject::kIid2) {
        // Both bases derive from IUnknown, so the cast names one of them: COM identity requires
        // the same pointer for every IUnknown query.
        return static_cast<IPluginObject*>(this);
    }
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT DeviceShareBubbleFactory::Init() {
    plugin::CheckOnMainThread(kTag, "DeviceShareBubbleFactory::Init");
    m_sink->Bind<0>(&DeviceShareBubbleFactory::OnCreateRichMedia);
    CComPtr<INEXEngine> engine;
    plugin::GetNEXEngine(engine);
    return S_OK;
}

HRESULT DeviceShareBubbleFactory::Uninit() {
    plugin::CheckOnMainThread(kTag, "DeviceShareBubbleFactory::Uninit");
    m_sink->ReleaseHandlers();
    return S_OK;
}

HRESULT DeviceShareBubbleFactory::GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) {
    if (!sink) return E_POINTER;
    *sink = nullptr;
    if (eventIid != IID_OF(IRichMediaCreateEvents)) return E_NOINTERFACE;
    *sink = m_sink.Sink();
    (*sink)->AddRef();
    return S_OK;
}

HRESULT DeviceShareBubbleFactory::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

HRESULT DeviceShareBubbleFactory::OnCreateRichMedia(IMVData* params, IRDElement* parent) {
    plugin::CheckOnMainThread(kTag, "DeviceShareBubbleFactory::OnCreateRichMedia");
    CComPtr<IMVData> info;
    if (!params || !parent || FAILED(params->GetData("pInfoData", &info)) || !info) return E_FAIL;
    CComPtr<IDeviceShareBubble> card;
    if (FAILED(com::CreateInstance<DeviceShareBubble>(nullptr, IID_OF(IDeviceShareBubble), card.ppv()))) {
        return S_OK;
    }
    // This has to precede Create, which reads the chat's peer from "dwChatPeerUin" in the record
    // and makes no card without it.
    for (const char* key : kCopiedFields) Util::Data::CopyMVDataField(params, info, key);
    if (FAILED(card->Create(parent, info))) {
        ShowFallback(parent);
        // The fallback line counts as an answer, so the host gets S_OK; E_FAIL is kept for a
        // missing argument or a missing "pInfoData".
        return S_OK;
    }
    int32_t source = 0;
    if (SUCCEEDED(params->GetInt("nSource", &source)) && source == kSourceWithArrow) {
        parent->SetAttribute(L"cursor", L"arrow");
    }
    return S_OK;
}

}  // namespace devicewnd
