// The host AV engine's interfaces as the plug-in reaches them: the AV service {8CDDC0C7} that hands
// out a device's AV objects and the receiver of signalling outcomes, the AV object's peer-id
// operations, and the AV channel event {89F4B7C2} through which the engine asks a subscriber to carry
// a signalling packet to a peer. Operations carry names; the number each has in the engine's table
// of operations is given beside it.
// Threads: the service and the AV objects take calls from any thread; the receiver's outcome call
// comes from whatever thread delivers a sharp reply or time-out; the channel events are raised on the
// engine's signalling task.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"

// A device's AV object (only the operations the channel manager calls are named here).
struct IHostAVObject : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{6F1C2A40-8D3E-4B57-9A61-2E7C5D90B311}");
    // op 59: true once the object knows its peer id, which it then writes.
    virtual bool GetPeerId(uint32_t* peerId) = 0;
    // op 60: the signed-in account's tiny id, carried in the object's OPEN.
    virtual HRESULT SetTinyId(uint64_t tinyId) = 0;
};

// The receiver of signalling outcomes (service op 3).
struct IHostAVReceiver : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{6F1C2A41-8D3E-4B57-9A61-2E7C5D90B311}");
    // op 8: the reply bytes (empty on failure), the peer id, the failed flag (0 or 1) and the packet
    // that was sent.
    virtual HRESULT OnSharpOutcome(const uint8_t* reply, uint32_t replyLen, uint32_t peerId, uint32_t failed,
                                   const uint8_t* sent, uint32_t sentLen) = 0;
};

// The host AV service.
struct IHostAVService : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{8CDDC0C7-BA6A-413D-B0C2-8043F5535FE0}");
    // op 3
    virtual HRESULT GetReceiver(IHostAVReceiver** receiver) = 0;
    // op 4: `reserved` is 0.
    virtual HRESULT CreateAVObject(uint32_t reserved, IHostAVObject** object) = 0;
    // op 5: the object is given back; the service keeps it alive until this call.
    virtual HRESULT ReleaseAVObject(IHostAVObject* object) = 0;
    // op 8 / op 9: an {2505184F} event sink of one object.
    virtual HRESULT AddEventSink(IHostAVObject* object, IUnknown* sink) = 0;
    virtual HRESULT RemoveEventSink(IHostAVObject* object, IUnknown* sink) = 0;
};

// The AV channel event. Events 1 to 4 carry nothing the plug-in handles.
struct IAVChannelEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{89F4B7C2-E063-4D37-ABFC-1101E08FD6B3}");
    virtual HRESULT OnChannelEvent1() = 0;
    virtual HRESULT OnChannelEvent2() = 0;
    virtual HRESULT OnChannelEvent3() = 0;
    virtual HRESULT OnChannelEvent4() = 0;
    // The engine stops.
    virtual HRESULT OnEngineStop() = 0;
    // Carry `data` to `peerId`; a subscriber that takes it sets `*handled` to 1.
    virtual HRESULT OnSendToPeer(uint32_t peerId, const uint8_t* data, uint32_t len, int32_t* handled) = 0;
};
