// CNEXAVChannelMgr: the AV channel service. It hands out a device's host AV object (one per device),
// keeps the table of the objects in use, and carries the AV engine's signalling packets to the device
// whose object has the packet's peer id, through CIMCSSender.
// Threads: the AV sessions call from the main and logic threads, the engine's `OnSendToPeer` comes on
// its signalling task. The table is guarded by the manager's lock, which is held while an object is
// asked its peer id and released before a packet is sent. The table's object pointers hold no
// reference: the host AV service keeps each object until it is given back, and an entry goes before.
#pragma once

#include <cstdint>
#include <mutex>
#include <tuple>
#include <vector>

#include "camera/av_channel_interfaces.h"
#include "platform/com/module.h"
#include "platform/host/plugin_context.h"
#include "plugin/event_delegate.h"

namespace camera {

template <class Impl>
struct AVChannelEventsForwarder : IAVChannelEvents {
    using Interface = IAVChannelEvents;
    using Handlers = std::tuple<HRESULT(), HRESULT(), HRESULT(), HRESULT(), HRESULT(),
                                HRESULT(uint32_t, const uint8_t*, uint32_t, int32_t*)>;
    HRESULT OnChannelEvent1() override { return Self()->template Invoke<0>(); }
    HRESULT OnChannelEvent2() override { return Self()->template Invoke<1>(); }
    HRESULT OnChannelEvent3() override { return Self()->template Invoke<2>(); }
    HRESULT OnChannelEvent4() override { return Self()->template Invoke<3>(); }
    HRESULT OnEngineStop() override { return Self()->template Invoke<4>(); }
    HRESULT OnSendToPeer(uint32_t peer, const uint8_t* data, uint32_t len, int32_t* handled) override {
        return Self()->template Invoke<5>(peer, data, len, handled);
    }

private:
    Impl* Self() { return static_cast<Impl*>(this); }
};

class CNEXAVChannelMgr : public com::DispatchImpl<IPluginObject>,
                         public INEXAVChannel,
                         public IProvideClassInfo,
                         public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{F17AE64C-5AFF-4303-B91B-24D3F0C59B80}");

    CNEXAVChannelMgr();
    ~CNEXAVChannelMgr() override;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    // INEXAVChannel.
    HRESULT GetAVObject(uint64_t din, IHostAVObject** object) override;
    HRESULT ReleaseAVObject(IHostAVObject* object) override;
    HRESULT AddEventSink(IHostAVObject* object, IUnknown* sink) override;
    HRESULT RemoveEventSink(IHostAVObject* object, IUnknown* sink) override;

    // The component interface: FinalConstruct, FinalRelease, GetEventSink.
    HRESULT Init() override;
    HRESULT Uninit() override;
    HRESULT GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

    // The AV channel events.
    HRESULT OnEngineStop() { return S_OK; }
    HRESULT OnSendToPeer(uint32_t peerId, const uint8_t* data, uint32_t len, int32_t* handled);

private:
    struct Entry {
        uint64_t u64Din;
        IHostAVObject* pObject;  // not referenced
        uint32_t dwPeerId;
        uint32_t dwPeerIdKnown;
    };
    bool HasEntryLocked(uint64_t din) const;

    std::mutex m_mutex;
    std::vector<Entry> m_entries;  // under m_mutex
    plugin::EventDelegateHolder<CNEXAVChannelMgr, AVChannelEventsForwarder> m_channelSink{this};
};

}  // namespace camera
