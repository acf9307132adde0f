// CNEXAVSession: the live video and sound of one of the user's own cameras, driven by its monitor
// page through INEXAVSession. It takes the device's AV object from the AV channel service on the
// logic loop, opens the stream on it, follows the stream's events through its states (0 idle,
// 1 starting, 2 waiting for the first picture, 3 playing), shows the loading and error tips in the
// page's video frame, plays the device's sound, and sends the microphone's audio back.
// Threads: the interface, the AV object's and device events, the timer and every posted result run
// on the main loop; the AV object request runs on the logic loop. The frame callbacks and the render
// sink's events come on the AV engine's media thread: the audio callback takes the player under the
// session's lock, both frame callbacks take the recorder under the recorder's lock, and the render
// events only post to the main loop, through the weak pointer (the session may be dying).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "camera/av_channel_mgr.h"
#include "camera/av_session_interfaces.h"
#include "camera/av_session_render_sink.h"
#include "camera/capture_render.h"
#include "camera/mp4_recorder.h"
#include "devicewnd/amr_file_player.h"
#include "devicewnd/element_event_router.h"
#include "platform/com/module.h"
#include "plugin/event_delegate.h"
#include "plugin/event_interfaces.h"
#include "plugin/weak_ref.h"

namespace camera {

class CNEXAVSession : public INEXAVSession,
                      public IProvideClassInfo,
                      public ICaptureCompletion,
                      public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{B3CF6316-EC42-4CE9-9527-7623EE1CF6CE}");
    static constexpr uint32_t kStartTimeoutMs = 20000;
    static constexpr uint32_t kTalkPacketBytes = 256;

    // Binds every sink and subscribes the channel and device events.
    CNEXAVSession();
    // Stops a stream still running first, so the AV object goes back and the engine lets the render
    // sink go; then drops every subscription, and tasks still queued do nothing.
    ~CNEXAVSession() override;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT AttachView(IRDElement* element, uint64_t din, INEXAVSessionSink* observer) override;
    HRESULT DetachView() override;
    HRESULT Start(uint32_t force) override;
    HRESULT Stop() override;
    HRESULT GetDeviceId(uint64_t* din) override;
    HRESULT IsStarted(BOOL* started) override;
    HRESULT GetInfo(AVSessionInfo* info) override;
    HRESULT GetState(uint32_t* state) override;
    HRESULT SuspendAudioOut(BOOL suspend) override;
    HRESULT QueryAudio(BOOL* flowing) override;
    HRESULT Capture(const wchar_t* folder) override;
    HRESULT StartRecord(const wchar_t* folder, uint64_t startTime) override;
    HRESULT StopRecord(uint64_t endTime, CMVStringW* fileName) override;
    HRESULT StartTalk() override;
    HRESULT StopTalk() override;
    HRESULT SetTalkOption(uint32_t* level) override;
    HRESULT Reserved(uint32_t word) override;
    HRESULT AddRenderTarget(IRDElement* video, IRDElement* target, BOOL prepare) override;
    HRESULT SetIMOffline(BOOL offline) override;
    HRESULT SetAudio(uint32_t* word) override;
    HRESULT SetRenderOption(uint32_t pause) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

    // Event handlers (bound in FinalConstruct).
    HRESULT OnAVObjectEvent(uint32_t event);
    HRESULT OnAVStreamEvent(uint64_t din, uint32_t event);
    HRESULT OnAVDeviceValue(uint32_t flag);
    HRESULT OnAVObjectInfo(uint32_t, uint32_t) { return S_OK; }
    HRESULT OnFirstFrame(uint64_t din);
    HRESULT OnStreamValue(uint64_t din, uint32_t value);
    HRESULT OnAVDeviceEvent(uint32_t type);
    HRESULT OnAVDeviceDefaultEvent(uint32_t type);
    HRESULT OnTimer(uint32_t id);
    HRESULT OnChannelStop();
    HRESULT OnTalkAudio(uint32_t flag, const uint8_t* data, uint32_t len);

    // Posted tasks.
    void RequestAVObject(uint64_t din);
    void OnAVObjectArrived(CComPtr<IHostAVObject> object);
    void AskUpperLimit();
    void ReportFirstFrame();
    void ReportStreamValue(uint64_t din, uint32_t value);

    // The embedded renderer, for tests that look at what it shows.
    AVSessionRenderSink& RenderSink() { return m_renderSink; }

    // A snapshot's result (main loop): the handler goes, the page is told.
    void OnCaptureDone(uint32_t result, const CMVStringW& path) override;

    // The AV object's frame callbacks.
    void OnAudioFrame(const uint8_t* data, uint16_t len, int32_t* taken);
    void OnVideoFrame(const uint8_t* data, uint32_t len, uint32_t ms, uint32_t key, uint32_t stream, uint32_t word);

private:
    enum StopKind : uint32_t { kFailure = 2, kPlain = 3 };
    void StopStream(StopKind kind, uint32_t reason);
    void SetState(uint32_t state, uint32_t reason);
    void ShowTip(uint32_t reason);
    HRESULT AttachVideo();
    void RecordWatched();
    void RemoveDeviceEventSink();
    void Show(IRDElement* part, bool visible);
    std::shared_ptr<Mp4Recorder> Recorder();

    CComPtr<IRDElement> m_pView;
    CComPtr<IRDElement> m_pLoading, m_pLoadingFailed, m_pErrorTips, m_pErrorWording, m_pLoadingRetry, m_pErrorRetry;
    uint64_t m_u64Din = 0;
    INEXAVSessionSink* m_pObserver = nullptr;  // not referenced: the page outlives its session's use
    uint32_t m_dwState = 0;
    CComPtr<IHostAVObject> m_pAVObject;
    AVSessionRenderSink m_renderSink;
    CaptureRender* m_pCapture = nullptr;  // the pending snapshot; referenced
    CComPtr<IHostTalkObject> m_pTalk;
    std::mutex m_audioLock;
    CComPtr<devicewnd::IAmrFilePlayer> m_pAudioOut;  // under m_audioLock
    // The frame callbacks take their own share, so a recorder stopped meanwhile is not freed under them.
    std::mutex m_recordLock;
    std::shared_ptr<Mp4Recorder> m_pRecorder;  // under m_recordLock
    uint32_t m_bIMOffline = 0;
    uint32_t m_dwStartTime = 0;
    uint64_t m_u64FirstEventTick = 0;
    uint32_t m_dwWatchedMs = 0;
    std::atomic<uint32_t> m_dwLastStreamValue{0};
    std::vector<uint8_t> m_talkAccumulator;
    bool m_bDeviceSinkAdded = false;
    plugin::WeakRefOwner<CNEXAVSession> m_weak{this};
    devicewnd::ElementEventRouter m_router{this};
    plugin::EventDelegateHolder<CNEXAVSession, AVObjectEventsForwarder> m_avObjectSink{this};
    plugin::EventDelegateHolder<CNEXAVSession, AVRenderSinkEventsForwarder> m_renderEvents{this};
    plugin::EventDelegateHolder<CNEXAVSession, AVDeviceEventsForwarder> m_deviceSink{this};
    plugin::EventDelegateHolder<CNEXAVSession, plugin::TimerForwarder> m_timerSink{this};
    plugin::EventDelegateHolder<CNEXAVSession, AVChannelEventsForwarder> m_channelSink{this};
    plugin::EventDelegateHolder<CNEXAVSession, TalkAudioEventsForwarder> m_talkSink{this};
    AVVideoLogicCallbacks m_videoLogic;
    AVFrameCallbacks m_frameCallbacks;
};

}  // namespace camera
