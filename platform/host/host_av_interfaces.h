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

#include "platform/base/buffer.h"
#include "platform/com/unknown.h"

// The stream request of op 9, as the AV session fills it.
struct AVOpenRequest {
    uint64_t u64Din = 0;
    uint32_t dwOne = 1;
    uint32_t dwUnset1 = 0;
    uint64_t u64Zero = 0;
    uint32_t dwUnset2 = 0;
    const uint8_t* pExtra = nullptr;  // the empty byte buffer
    uint32_t dwExtraLen = 0;
    uint32_t dwOne2 = 1;
    uint32_t dwFive = 5;
    uint32_t dwUnset3 = 0;
};

struct AVVideoSize {
    uint32_t dwWidth = 0;
    uint32_t dwHeight = 0;
};

// A render sink's frame interface: plain, without reference counting; called on the object's media
// thread. The image holds width × height 32-bit BGRA pixels, rows top to bottom.
struct IAVVideoFrameSink {
    virtual HRESULT OnVideoFrame(uint64_t din, uint32_t, const CBIBuffer* image, const AVVideoSize* size,
                                 uint8_t rotation, uint32_t source, uint32_t streamValue) = 0;
    // Asked with the coded size; the sink writes the size it wants the pictures in.
    virtual HRESULT OnVideoSize(uint64_t din, uint32_t, uint8_t* handled, AVVideoSize* size, uint8_t rotation,
                                uint32_t) = 0;
    virtual void* GetCaptureSink() = 0;

protected:
    ~IAVVideoFrameSink() = default;
};

// The frame callbacks of op 62, called on the object's media thread. Audio: a talk-packet head of
// 29 bytes and one AMR-NB storage frame; `taken` is set by a callback that used the frame. Video:
// one access unit, its ms, the key word (0 on an IDR unit, 1 otherwise) and two words 0.
struct AVFrameCallbacks {
    void* pContext = nullptr;
    void (*pfnAudio)(void* context, const uint8_t* data, uint16_t len, int32_t* taken) = nullptr;
    void (*pfnVideo)(void* context, const uint8_t* data, uint32_t len, uint32_t ms, uint32_t key, uint32_t,
                     uint32_t) = nullptr;
};

// The video-logic callbacks of op 1: four slots the engine keeps and does not call.
struct AVVideoLogicCallbacks {
    void* pContext = nullptr;
    void (*pfn[4])(void* context) = {};
};

// A device's AV object. The engine's header gives each operation's number.
struct IHostAVObject : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{6F1C2A40-8D3E-4B57-9A61-2E7C5D90B311}");
    // op 6: closes the stream and tells the camera.
    virtual HRESULT CloseStream() = 0;
    // op 9: queues the OPEN; false for a null or device-less request or a second open.
    virtual bool Open(const AVOpenRequest* request) = 0;
    // op 12: closes the stream (kind 3) and tells the camera.
    virtual HRESULT CloseWithKind(uint32_t kind) = 0;
    // op 17: asks the camera for its device values.
    virtual HRESULT AskDeviceValues(uint32_t a, uint32_t b) = 0;
    // op 18: the audio word; false before the camera's first answer.
    virtual bool GetAudioWord(uint32_t* word) = 0;
    // op 59: true once the object knows its peer id, which it then writes.
    virtual bool GetPeerId(uint32_t* peerId) = 0;
    // op 60: the signed-in account's tiny id, carried in the object's OPEN.
    virtual HRESULT SetTinyId(uint64_t tinyId) = 0;
    // op 1: the video-logic callbacks, null clears.
    virtual HRESULT SetVideoLogicCallbacks(const AVVideoLogicCallbacks* callbacks) = 0;
    // op 4: the render sink's frame interface for the device, null clears.
    virtual HRESULT SetVideoSink(uint64_t din, IAVVideoFrameSink* sink) = 0;
    // op 24: asks for video (4) or audio (16).
    virtual HRESULT RequestMedia(uint32_t kind) = 0;
    // op 25: starts (1) or stops (31) decoding into the frame sink.
    virtual HRESULT SetDecoding(uint32_t mode) = 0;
    // op 34: the stream word of a kind (3: audio), 0 while it flows.
    virtual bool QueryStream(uint32_t kind, uint32_t* word) = 0;
    // op 61: a talk packet (29-byte head, then audio) for the camera.
    virtual HRESULT SendTalkPacket(const uint8_t* packet, uint32_t len) = 0;
    // op 62: the frame callbacks, null clears.
    virtual HRESULT SetFrameCallbacks(const AVFrameCallbacks* callbacks) = 0;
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

// The AV object event {2505184F}; slots 2, 3 and 7 to 10 carry nothing the plug-in handles.
struct IAVObjectEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{2505184F-764F-4FCA-A1B9-2F51C4364372}");
    virtual HRESULT OnAVObjectEvent(uint32_t event, uint32_t, uint32_t) = 0;  // ev1
    virtual HRESULT OnAVObjectEvent2() = 0;
    virtual HRESULT OnAVObjectEvent3() = 0;
    virtual HRESULT OnAVStreamEvent(uint64_t din, uint32_t event, uint32_t) = 0;  // ev4
    virtual HRESULT OnAVDeviceValue(uint32_t flag, uint32_t) = 0;                 // ev5
    virtual HRESULT OnAVObjectInfo(uint32_t kind, uint32_t flag) = 0;             // ev6
    virtual HRESULT OnAVObjectEvent7() = 0;
    virtual HRESULT OnAVObjectEvent8() = 0;
    virtual HRESULT OnAVObjectEvent9() = 0;
    virtual HRESULT OnAVObjectEvent10() = 0;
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
