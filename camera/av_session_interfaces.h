// The live camera session's interfaces: `INEXAVSession` {CCBED37C}, through which a monitor page
// drives the session of one of the user's own cameras, its observer `INEXAVSessionSink`, the render
// sink's events {36A668FC}, and the forwarders through which the session's event delegates take the
// AV object's, the AV device registration's, the render sink's and the talk object's events.
// The session and its observer are main-thread only; the render sink's events come on the AV
// engine's threads.
#pragma once

#include <cstdint>
#include <tuple>

#include "platform/host/av_device_event_registration.h"
#include "platform/host/host_av_interfaces.h"
#include "platform/host/host_talk_object.h"
#include "platform/host/mv_string.h"

struct IRDElement;

struct INEXAVSessionSink : IUnknown {
    virtual HRESULT OnStateChanged(uint32_t state, uint32_t reason) = 0;
    // A snapshot was written; the result is 0, the page checks that the file exists.
    virtual HRESULT OnCaptureResult(uint32_t result, const wchar_t* path) = 0;
    virtual HRESULT OnStreamValue(uint64_t din, uint32_t value) = 0;
    virtual HRESULT OnAVDeviceValue(uint32_t value) = 0;
};

// The fifth field is the watched duration in milliseconds; the session writes nothing else.
struct AVSessionInfo {
    uint32_t dwField[8] = {};
};

struct INEXAVSession : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{CCBED37C-4E85-449F-A3A0-72088264E1FF}");
    virtual HRESULT AttachView(IRDElement* element, uint64_t din, INEXAVSessionSink* observer) = 0;  // 3
    virtual HRESULT DetachView() = 0;
    virtual HRESULT Start(uint32_t force) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetDeviceId(uint64_t* din) = 0;
    virtual HRESULT IsStarted(BOOL* started) = 0;
    virtual HRESULT GetInfo(AVSessionInfo* info) = 0;
    virtual HRESULT GetState(uint32_t* state) = 0;  // 10
    virtual HRESULT SuspendAudioOut(BOOL suspend) = 0;
    virtual HRESULT QueryAudio(BOOL* flowing) = 0;
    virtual HRESULT Capture(const wchar_t* folder) = 0;
    virtual HRESULT StartRecord(const wchar_t* folder, uint64_t startTime) = 0;
    virtual HRESULT StopRecord(uint64_t endTime, CMVStringW* fileName) = 0;  // 15
    virtual HRESULT StartTalk() = 0;
    virtual HRESULT StopTalk() = 0;
    virtual HRESULT SetTalkOption(uint32_t* level) = 0;
    virtual HRESULT Reserved(uint32_t word) = 0;
    virtual HRESULT AddRenderTarget(IRDElement* video, IRDElement* target, BOOL prepare) = 0;  // 20
    virtual HRESULT SetIMOffline(BOOL offline) = 0;
    virtual HRESULT SetAudio(uint32_t* word) = 0;
    virtual HRESULT SetRenderOption(uint32_t pause) = 0;
};

struct IAVRenderSinkEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{36A668FC-36E2-458E-BAED-3ED22FDCEBB9}");
    virtual HRESULT OnFirstFrame(uint64_t din) = 0;
    virtual HRESULT OnStreamValue(uint64_t din, uint32_t value) = 0;
};

namespace camera {

template <class Impl>
struct AVObjectEventsForwarder : IAVObjectEvents {
    using Interface = IAVObjectEvents;
    using Handlers = std::tuple<HRESULT(uint32_t), HRESULT(uint64_t, uint32_t), HRESULT(uint32_t),
                                HRESULT(uint32_t, uint32_t)>;
    HRESULT OnAVObjectEvent(uint32_t event, uint32_t, uint32_t) override { return Self()->template Invoke<0>(event); }
    HRESULT OnAVObjectEvent2() override { return E_NOTIMPL; }
    HRESULT OnAVObjectEvent3() override { return E_NOTIMPL; }
    HRESULT OnAVStreamEvent(uint64_t din, uint32_t event, uint32_t) override {
        return Self()->template Invoke<1>(din, event);
    }
    HRESULT OnAVDeviceValue(uint32_t flag, uint32_t) override { return Self()->template Invoke<2>(flag); }
    HRESULT OnAVObjectInfo(uint32_t kind, uint32_t flag) override { return Self()->template Invoke<3>(kind, flag); }
    HRESULT OnAVObjectEvent7() override { return E_NOTIMPL; }
    HRESULT OnAVObjectEvent8() override { return E_NOTIMPL; }
    HRESULT OnAVObjectEvent9() override { return E_NOTIMPL; }
    HRESULT OnAVObjectEvent10() override { return E_NOTIMPL; }

private:
    Impl* Self() { return static_cast<Impl*>(this); }
};

template <class Impl>
struct AVDeviceEventsForwarder : IAVDeviceEvents {
    using Interface = IAVDeviceEvents;
    using Handlers = std::tuple<HRESULT(uint32_t), HRESULT(uint32_t)>;
    HRESULT OnAVDeviceEvent(uint32_t type, uint32_t, uint32_t) override {
        return static_cast<Impl*>(this)->template Invoke<0>(type);
    }
    HRESULT OnAVDeviceDefaultEvent(uint32_t type, uint32_t) override {
        return static_cast<Impl*>(this)->template Invoke<1>(type);
    }
};

template <class Impl>
struct AVRenderSinkEventsForwarder : IAVRenderSinkEvents {
    using Interface = IAVRenderSinkEvents;
    using Handlers = std::tuple<HRESULT(uint64_t), HRESULT(uint64_t, uint32_t)>;
    HRESULT OnFirstFrame(uint64_t din) override { return static_cast<Impl*>(this)->template Invoke<0>(din); }
    HRESULT OnStreamValue(uint64_t din, uint32_t value) override {
        return static_cast<Impl*>(this)->template Invoke<1>(din, value);
    }
};

template <class Impl>
struct TalkAudioEventsForwarder : ITalkAudioEvents {
    using Interface = ITalkAudioEvents;
    using Handlers = std::tuple<HRESULT(uint32_t, const uint8_t*, uint32_t)>;
    HRESULT OnTalkAudio(uint32_t flag, const uint8_t* data, uint32_t len) override {
        return static_cast<Impl*>(this)->template Invoke<0>(flag, data, len);
    }
    HRESULT OnRecordFail() override { return S_OK; }
};

}  // namespace camera
