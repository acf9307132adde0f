/*
 * Keeps a table from device id to host AV object and uses it both ways: GetAVObject and
 * ReleaseAVObject add and drop entries by device or object, and OnSendToPeer looks an entry up by
 * peer id to learn which device a packet is for. Creating, releasing and sink calls are passed to
 * the host AV service, which is looked up anew on each call. Init must run before packets can
 * arrive, since it binds and subscribes the event sink.
 */
#include "camera/av_channel_mgr.h"

#include <algorithm>

#include "camera/im_cs_sender.h"
#include "core/device_sdk_api.h"
#include "platform/base/log.h"
#include "plugin/host_context.h"

namespace camera {
namespace {

constexpr const char* kTag = "CNEXAVChannelMgr";

bool GetAVService(CComPtr<IHostAVService>& out) {
    return plugin::QueryHostService(IHostAVService::kIid, out) && out;
}

}  // namespace

CNEXAVChannelMgr::CNEXAVChannelMgr() = default;

CNEXAVChannelMgr::~CNEXAVChannelMgr() { m_channelSink.Detach(); }

// IUnknown is answered through the INEXAVChannel base, so repeated queries give one and the same
// identity pointer, as COM requires.
void* CNEXAVChannelMgr::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == IID_OF(INEXAVChannel)) return static_cast<INEXAVChannel*>(this);
    if (iid == IPluginObject::kIid || iid == IPluginObject::kIid2 || iid == IID_OF(IDispatch)) {
        return static_cast<IPluginObject*>(this);
    }
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

// The caller holds m_mutex; it is not recursive, so locking here would deadlock.
bool CNEXAVChannelMgr::HasEntryLocked(uint64_t din) const {
    return std::any_of(m_entries.begin(), m_entries.end(), [din](const Entry& e) { return e.u64Din == din; });
}

HRESULT CNEXAVChannelMgr::GetAVObject(uint64_t din, IHostAVObject** object) {
    if (!object) return E_INVALIDARG;
    {
        std::lock_guard lock(m_mutex);
        if (HasEntryLocked(din)) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "device %llu already has an AV object",
                     static_cast<unsigned long long>(din));
            return E_INVALIDARG;
        }
    }
    // The lock is not held across the service calls, which is why the table is checked a second
    // time before the entry goes in.
    CComPtr<IHostAVService> service;
    if (!GetAVService(service)) return E_UNEXPECTED;
    CComPtr<IHostAVObject> created;
    const HRESULT hr = service->CreateAVObject(0, &created);
    if (FAILED(hr) || !created) return hr;
    created->SetTinyId(DeviceSdkApi::GetTinyId());
    {
        std::lock_guard lock(m_mutex);
        // A second request for the device that overtook this one keeps its object.
        if (HasEntryLocked(din)) {
            service->ReleaseAVObject(created);
            return E_INVALIDARG;
        }
        // The peer id starts as unknown and is asked for when a packet comes.
        m_entries.push_back({din, created.get(), 0, 0});
    }
    *object = created.Detach();
    return hr;
}

HRESULT CNEXAVChannelMgr::ReleaseAVObject(IHostAVObject* object) {
    {
        std::lock_guard lock(m_mutex);
        // Dropped before the service is called, so OnSendToPeer cannot ask an object that has been
        // given back.
        std::erase_if(m_entries, [object](const Entry& e) { return e.pObject == object; });
    }
    CComPtr<IHostAVService> service;
    if (!GetAVService(service)) return E_UNEXPECTED;
    return service->ReleaseAVObject(object);
}

HRESULT CNEXAVChannelMgr::AddEventSink(IHostAVObject* object, IUnknown* sink) {
    CComPtr<IHostAVService> service;
    if (!GetAVService(service)) return E_UNEXPECTED;
    return service->AddEventSink(object, sink);
}

HRESULT CNEXAVChannelMgr::RemoveEventSink(IHostAVObject* object, IUnknown* sink) {
    CComPtr<IHostAVService> service;
    if (!GetAVService(service)) return E_UNEXPECTED;
    return service->RemoveEventSink(object, sink);
}

HRESULT CNEXAVChannelMgr::Init() {
    // The index is the event's position in the forwarder's Handlers tuple.
    m_channelSink->Bind<4>(&CNEXAVChannelMgr::OnEngineStop);
    m_channelSink->Bind<5>(&CNEXAVChannelMgr::OnSendToPeer);
    plugin::SubscribeHostEvent(IAVChannelEvents::kIid, GUID_NULL, nullptr, m_channelSink.Sink());
    return S_OK;
}

HRESULT CNEXAVChannelMgr::Uninit() {
    m_channelSink->ReleaseHandlers();
    plugin::UnsubscribeHostEvent(IAVChannelEvents::kIid, m_channelSink.Sink());
    return S_OK;
}

HRESULT CNEXAVChannelMgr::GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) {
    if (!sink) return E_POINTER;
    *sink = nullptr;
    if (eventIid != IAVChannelEvents::kIid) return E_NOINTERFACE;
    *sink = m_channelSink.Sink();
    (*sink)->AddRef();
    return S_OK;
}

HRESULT CNEXAVChannelMgr::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

HRESULT CNEXAVChannelMgr::OnSendToPeer(uint32_t peerId, const uint8_t* data, uint32_t len, int32_t* handled) {
    if (!handled) return E_UNEXPECTED;
    uint64_t din = 0;
    bool found = false;
    {
        std::lock_guard lock(m_mutex);
        for (Entry& e : m_entries) {
            // An object that cannot tell its peer id yet is asked again at the next packet; once
            // told, the id is kept.
            if (!e.dwPeerIdKnown && e.pObject) {
                uint32_t id = 0;
                if (e.pObject->GetPeerId(&id)) {
                    e.dwPeerId = id;
                    e.dwPeerIdKnown = 1;
                }
            }
            if (e.dwPeerIdKnown && e.dwPeerId == peerId) {
                din = e.u64Din;
                found = true;
                break;
            }
        }
    }
    // The caller's flag stays untouched, so the packet still counts as not handled.
    if (!found) return S_OK;
    *handled = 1;
    // Sent without the lock, because a refused send can report its outcome before Send returns.
    // Null data goes out as an empty packet.
    CIMCSSender::GetInstance()->Send(peerId, din, CBIBuffer(data, data ? len : 0), 0);
    return S_OK;
}

}  // namespace camera
