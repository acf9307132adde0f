// The plug-in's AV channel interfaces: the AV channel service `INEXAVChannel` {08857F0C} through
// which the AV sessions take a device's AV object, and the public AV channel {A5875038} that takes
// the signalling outcomes of public devices. Any thread.
#pragma once

#include <cstdint>

#include "platform/host/host_av_interfaces.h"

struct INEXAVChannel : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{08857F0C-BADC-4266-9A5C-C5AED31CE13B}");
    // E_INVALIDARG for a null out pointer or a device that already has an AV object; E_UNEXPECTED
    // without the host AV service; else the service's result.
    virtual HRESULT GetAVObject(uint64_t din, IHostAVObject** object) = 0;
    virtual HRESULT ReleaseAVObject(IHostAVObject* object) = 0;
    virtual HRESULT AddEventSink(IHostAVObject* object, IUnknown* sink) = 0;
    virtual HRESULT RemoveEventSink(IHostAVObject* object, IUnknown* sink) = 0;
};

struct IPublicAVChannel : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{A5875038-4502-48AD-82D5-27899004AADA}");
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Reserved4() = 0;
    // op 5: a signalling outcome of a public device (reply empty on failure).
    virtual HRESULT OnSharpOutcome(const uint8_t* reply, uint32_t replyLen, uint32_t peerId, uint8_t failed,
                                   const uint8_t* sent, uint32_t sentLen) = 0;
};
