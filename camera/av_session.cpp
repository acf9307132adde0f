/*
 * Runs one camera stream from request to teardown. AttachView supplies the device number that
 * Start needs; Start checks the device and the open count, RequestAVObject fetches the AV object
 * on the logic loop, and OnAVObjectArrived opens it back on the main loop. Stream events then move
 * m_dwState through SetState, which also drives the start timer, the tips in the page and the
 * observer. Once the object is held, the stream ends through StopStream, which undoes each of
 * those steps. Playback and recording hang off the frame callbacks, which pick up the current
 * player and recorder under their locks.
 */
#include "camera/av_session.h"

#include <string>

#include "camera/av_audio_frame.h"
#include "devicewnd/element_helpers.h"
#include "platform/host/host_identity.h"
#include "platform/host/mv_timer.h"
#include "plugin/device_list_provider.h"
#include "plugin/host_context.h"
#include "plugin/member_task.h"
#include "plugin/nex_config.h"
#include "plugin/plugin_helpers.h"
#include "plugin/plugin_log.h"
#include "plugin/wnd_mgr_interface.h"

namespace camera {
namespace {

constexpr wchar_t kTag[] = L"CNEXAVSession";
constexpr int kLevel = 2;
constexpr uint32_t kOfflineUserStatus = 20;
constexpr uint32_t kRetryClick = 4099;
constexpr uint32_t kFirstFrameReport = 134241405;
constexpr uint32_t kUpperLimitStyle = 0x34;
constexpr int32_t kAnswerYes = 6;
// SetTimeout and EraseTimerCallback must be given the same id and sink, or the start timer would
// outlive the start it guards.
constexpr uint32_t kTimerId = 0;

// The row index is the reason passed to SetState and ShowTip, so the order of the rows matters and
// a new reason goes at the end.
struct ReasonRow {
    uint32_t dwReportCode;  // 0: no report
    const wchar_t* pszTip;  // null: empty text
};
// Reasons 0 to 4: none, start timed out, failed, device offline, chat account offline.
constexpr ReasonRow kReasons[] = {
    {0, nullptr},
    {134239488, L"IDS_NEX_MONITOR_DEV_CHECKOUT"},
    {134239781, nullptr},
    {134239783, L"IDS_NEX_MONITOR_START_OFFLINE"},
    {134239782, L"IDS_NEX_MONITOR_START_IMOFFLINE"},
};

// These helpers return true only when the query succeeded and the pointer is set, so a caller that
// tests the result can use the pointer without a second check.
bool GetChannel(CComPtr<INEXAVChannel>& out) { return plugin::QueryHostService(INEXAVChannel::kIid, out) && out; }
bool GetDeviceRegistration(CComPtr<IAVDeviceEventRegistration>& out) {
    return plugin::QueryHostService(IAVDeviceEventRegistration::kIid, out) && out;
}
bool GetWindows(CComPtr<INEXWndMgr>& out) { return plugin::GetWndMgr(out) && out; }

void DoNothing(void*) {}

// The context is the session pointer stored first in m_frameCallbacks. It is not referenced, so
// StopStream has to take the callbacks off the AV object before the session goes.
void AudioFrameCallback(void* context, const uint8_t* data, uint16_t len, int32_t* taken) {
    static_cast<CNEXAVSession*>(context)->OnAudioFrame(data, len, taken);
}

void VideoFrameCallback(void* context, const uint8_t* data, uint32_t len, uint32_t ms, uint32_t key, uint32_t stream,
                        uint32_t word) {
    static_cast<CNEXAVSession*>(context)->OnVideoFrame(data, len, ms, key, stream, word);
}

}  // namespace

// Handlers are bound before the two subscriptions at the end, so an event that arrives at once
// already finds its method. The AV object, render, talk and timer sinks are only prepared here;
// they are handed out when a stream, a talk or a timeout starts.
CNEXAVSession::CNEXAVSession() {
    m_avObjectSink->Bind<0>(&CNEXAVSession::OnAVObjectEvent);
    m_avObjectSink->Bind<1>(&CNEXAVSession::OnAVStreamEvent);
    m_avObjectSink->Bind<2>(&CNEXAVSession::OnAVDeviceValue);
    m_avObjectSink->Bind<3>(&CNEXAVSession::OnAVObjectInfo);
    m_renderEvents->Bind<0>(&CNEXAVSession::OnFirstFrame);
    m_renderEvents->Bind<1>(&CNEXAVSession::OnStreamValue);
    m_deviceSink->Bind<0>(&CNEXAVSession::OnAVDeviceEvent);
    m_deviceSink->Bind<1>(&CNEXAVSession::OnAVDeviceDefaultEvent);
    m_timerSink->Bind<0>(&CNEXAVSession::OnTimer);
    m_channelSink->Bind<4>(&CNEXAVSession::OnChannelStop);
    m_talkSink->Bind<0>(&CNEXAVSession::OnTalkAudio);
    m_videoLogic.pContext = this;
    // Each slot gets a function that does nothing, so a call through the table never meets a null
    // pointer.
    for (auto& slot : m_videoLogic.pfn) slot = &DoNothing;
    m_frameCallbacks = {this, &AudioFrameCallback, &VideoFrameCallback};
    plugin::SubscribeHostEvent(IAVChannelEvents::kIid, GUID_NULL, nullptr, m_channelSink.Sink());
    plugin::SubscribeHostEvent(IAVDeviceEvents::kIid, GUID_NULL, nullptr, m_deviceSink.Sink());
}

// The order matters: StopStream needs the sinks and callback tables intact, and only afterwards
// are they emptied. If a stream is still running and DetachView was not called, StopStream also
// notifies m_pObserver, so the observer must still exist at this point.
CNEXAVSession::~CNEXAVSession() {
    NEX_LOG(kLevel, kTag, L"CNEXAVSession::FinalRelease [%p]", static_cast<void*>(this));
    // A session released while it plays would leave the object out, the device in the channel
    // table, the camera counted and the engine drawing into the freed render sink.
    StopStream(kPlain, 0);
    m_router.Clear();
    m_frameCallbacks = {};
    m_videoLogic = {};
    plugin::UnsubscribeHostEvent(IAVChannelEvents::kIid, m_channelSink.Sink());
    plugin::UnsubscribeHostEvent(IAVDeviceEvents::kIid, m_deviceSink.Sink());
    MVTimer::EraseTimerCallback(m_timerSink.Sink(), kTimerId);
    m_weak.Invalidate();
    m_avObjectSink->ReleaseHandlers();
    m_renderEvents->ReleaseHandlers();
    m_deviceSink->ReleaseHandlers();
    m_timerSink->ReleaseHandlers();
    m_channelSink->ReleaseHandlers();
    m_talkSink->ReleaseHandlers();
    // The render sink is told to forget the handler before the session drops its reference,
    // otherwise the sink could keep a pointer to a freed snapshot.
    if (CaptureRender* capture = std::exchange(m_pCapture, nullptr)) {
        capture->Abandon();
        m_renderSink.SetCaptureHandler(nullptr);
        capture->Release();
    }
}

// IUnknown is answered through the INEXAVSession base every time, because COM identity needs one
// and the same pointer and this class inherits several interfaces. No reference is added here.
void* CNEXAVSession::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == INEXAVSession::kIid) return static_cast<INEXAVSession*>(this);
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT CNEXAVSession::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

// Works only in state 0; with a stream under way it returns S_FALSE and keeps the old page, device
// and observer. The final SetState(0, 0) hides all tips and tells the new observer the starting
// state.
HRESULT CNEXAVSession::AttachView(IRDElement* element, uint64_t din, INEXAVSessionSink* observer) {
    if (m_dwState != 0) return S_FALSE;
    m_pView = element;
    m_u64Din = din;
    m_pObserver = observer;
    if (element) {
        devicewnd::FindChildElement(element, L"Loading", m_pLoading);
        devicewnd::FindChildElement(element, L"LoadingFailed", m_pLoadingFailed);
        devicewnd::FindChildElement(element, L"ErrorTipsRetry", m_pErrorTips);
        devicewnd::FindChildElement(element, L"ErrorWordingRetry", m_pErrorWording);
        devicewnd::FindChildElement(element, L"LoadingRetry", m_pLoadingRetry);
        devicewnd::FindChildElement(element, L"ErrorRetry", m_pErrorRetry);
        if (m_pErrorRetry) {
            // The handler captures the bare session pointer, so the router has to be cleared
            // before the session dies, as DetachView and the destructor do. It starts with force
            // 0, so a retry can still lead to the upper limit question.
            auto retry = [this](IMVData*) {
                if (!m_bIMOffline && m_dwState == 0) Start(0);
                return S_OK;
            };
            if (m_pLoadingRetry) m_router.Register(m_pLoadingRetry.get(), kRetryClick, devicewnd::ElementEventRouter::ShortHandler(retry));
            m_router.Register(m_pErrorRetry.get(), kRetryClick, devicewnd::ElementEventRouter::ShortHandler(retry));
        }
    }
    SetState(0, 0);
    return S_OK;
}

// StopStream runs while the device number, the page parts and the observer are still set: it uses
// the number to unhook the video sink and lower the open count, and the observer hears the last
// change to state 0. After the number is cleared, Start returns E_INVALIDARG until the next
// AttachView.
HRESULT CNEXAVSession::DetachView() {
    m_renderSink.RemoveTargets(m_u64Din);
    StopStream(kPlain, 0);
    m_pObserver = nullptr;
    m_router.Clear();
    m_pView.Release();
    m_pLoading.Release();
    m_pLoadingFailed.Release();
    m_pErrorTips.Release();
    m_u64Din = 0;
    return S_OK;
}

// Returns S_OK when the start is under way, but also when only the upper limit question was
// posted; the state, not the result, tells whether a stream is starting. A device missing from the
// list is not treated as offline, so the start goes ahead.
HRESULT CNEXAVSession::Start(uint32_t force) {
    if (!m_u64Din) return E_INVALIDARG;
    if (m_dwState != 0) return S_FALSE;
    CComPtr<IDeviceListProvider> devices;
    plugin::DeviceItem* item = nullptr;
    if (plugin::GetDeviceListService(devices) && devices && devices->GetItemByDin(m_u64Din, &item) && item) {
        const bool offline = item->m_shUserStatus == kOfflineUserStatus;
        item->Release();
        if (offline) {
            SetState(0, 3);
            return S_FALSE;
        }
    }
    CComPtr<INEXWndMgr> windows;
    if (!GetWindows(windows)) return E_UNEXPECTED;
    // The question is modal, so it is posted instead of being asked inside the caller's Start. A
    // yes comes back as Start(1), which skips this test but repeats the others.
    if (windows->IsOpenedMoreThanOnce() && !force) {
        plugin::PostToMainLoop(m_weak, &CNEXAVSession::AskUpperLimit, 0);
        return S_OK;
    }
    // Each increase is paired with one decrease: in StopStream, or in OnAVObjectArrived when no
    // object came, since the state is then already 0 and StopStream would return early.
    windows->IncreaseOpenCount(m_u64Din);
    SetState(1, 0);
    m_dwStartTime = static_cast<uint32_t>(plugin::GetServerTime());
    // The device number travels with the task, so the logic loop does not read m_u64Din while the
    // main loop may change it.
    plugin::PostToLogicLoop(m_weak, &CNEXAVSession::RequestAVObject, 0, m_u64Din);
    return S_OK;
}

void CNEXAVSession::AskUpperLimit() {
    // The state is checked again because another Start may have run between the post and this
    // task.
    if (m_dwState != 0) return;
    CComPtr<IRDMessageBox> box;
    if (!devicewnd::CreateRDMessageBox(box) || !box) return;
    box->SetText(plugin::LoadPluginText(L"IDS_NEX_CAMERA_UPPERLIMIT_DLG_TEXT").c_str());
    box->SetTitle(plugin::LoadPluginText(L"IDS_NEX_CAMERA_UPPERLIMIT_DLG_TITLE").c_str());
    box->SetStyle(kUpperLimitStyle);
    int32_t answer = 0;
    box->DoModal(m_pView.get(), &answer);
    if (answer == kAnswerYes) Start(1);
}

// The result is posted even when the object is null, because OnAVObjectArrived is what ends a
// failed start.
void CNEXAVSession::RequestAVObject(uint64_t din) {
    CComPtr<IHostAVObject> object;
    CComPtr<INEXAVChannel> channel;
    if (GetChannel(channel)) channel->GetAVObject(din, &object);
    plugin::PostToMainLoop(m_weak, &CNEXAVSession::OnAVObjectArrived, 0, std::move(object));
}

void CNEXAVSession::OnAVObjectArrived(CComPtr<IHostAVObject> object) {
    SetRenderOption(0);
    CComPtr<INEXAVChannel> channel;
    GetChannel(channel);
    // The start was given up while the request was out, for instance by Stop or the timeout.
    // StopStream had no object to return then, so it is returned here; the open count was already
    // lowered there.
    if (m_dwState != 1) {
        if (object && channel) channel->ReleaseAVObject(object.get());
        return;
    }
    if (!object) {
        SetState(0, 2);
        CComPtr<INEXWndMgr> windows;
        if (GetWindows(windows)) windows->DecreaseOpenCount(m_u64Din);
        return;
    }
    m_pAVObject = object;
    if (channel) channel->AddEventSink(object.get(), m_avObjectSink.Sink());
    object->AskDeviceValues(1, 0);
    char key[48];
    snprintf(key, sizeof key, "NEXCamOptimize_%llu", static_cast<unsigned long long>(m_u64Din));
    plugin::NEXConfig().GetBool(key, false);
    object->SetFrameCallbacks(&m_frameCallbacks);
    CComPtr<IAVDeviceEventRegistration> registration;
    // The flag records whether the sink was really added, so that RemoveDeviceEventSink removes it
    // once and only if needed.
    if (GetDeviceRegistration(registration)) m_bDeviceSinkAdded = SUCCEEDED(registration->AddSink(m_deviceSink.Sink()));
    AVOpenRequest request;
    request.u64Din = m_u64Din;
    // By now the object, its sink and the open count are all taken, so a refused open goes through
    // the full teardown.
    if (!object->Open(&request)) StopStream(kPlain, 0);
}

HRESULT CNEXAVSession::Stop() {
    StopStream(kPlain, 0);
    return S_OK;
}

void CNEXAVSession::RemoveDeviceEventSink() {
    CComPtr<IAVDeviceEventRegistration> registration;
    // The flag is cleared before the service is asked for, which makes a second call do nothing.
    if (std::exchange(m_bDeviceSinkAdded, false) && GetDeviceRegistration(registration))
        registration->RemoveSink(m_deviceSink.Sink());
}

// Does nothing in state 0, so overlapping endings, such as Stop after a failure event, lower the
// open count only once. The reason selects the tip and report in SetState; the kind only decides
// whether CloseWithKind is called.
void CNEXAVSession::StopStream(StopKind kind, uint32_t reason) {
    if (m_dwState == 0) return;
    RemoveDeviceEventSink();
    SuspendAudioOut(1);
    StopTalk();
    // The pointer moves to a local first, so methods that test m_pAVObject, such as OnTalkAudio
    // and QueryAudio, find none from here on while the local keeps the object alive through the
    // teardown.
    if (CComPtr<IHostAVObject> object = std::move(m_pAVObject)) {
        object->CloseStream();
        CComPtr<INEXAVChannel> channel;
        GetChannel(channel);
        if (channel) channel->RemoveEventSink(object.get(), m_avObjectSink.Sink());
        // The video sink and both callback tables live inside this session, so the object has to
        // let go of them before it returns to the channel.
        object->SetVideoSink(m_u64Din, nullptr);
        object->SetVideoLogicCallbacks(nullptr);
        object->SetDecoding(31);
        object->SetFrameCallbacks(nullptr);
        if (kind == kPlain) object->CloseWithKind(3);
        if (channel) channel->ReleaseAVObject(object.get());
    }
    m_renderSink.SetEvents(nullptr);
    SuspendAudioOut(1);
    // The observer is notified inside this call, before the fields below are cleared. A watched
    // time stored by RecordWatched can therefore be read through GetInfo during OnStateChanged,
    // and reads 0 afterwards.
    SetState(0, reason);
    m_dwStartTime = 0;
    m_u64FirstEventTick = 0;
    m_dwWatchedMs = 0;
    m_talkAccumulator.clear();
    CComPtr<INEXWndMgr> windows;
    if (GetWindows(windows)) windows->DecreaseOpenCount(m_u64Din);
}

void CNEXAVSession::Show(IRDElement* part, bool visible) {
    if (part) part->SetVisible(visible);
}

// The timer set in state 1 keeps running through state 2, so the 20000 ms cover the whole way to
// the first picture; states 0 and 3 cancel it. Calling this with state 0 again is allowed and is
// how a tip changes while idle.
void CNEXAVSession::SetState(uint32_t state, uint32_t reason) {
    if (state == 1) {
        MVTimer::SetTimeout(kStartTimeoutMs, m_timerSink.Sink(), kTimerId);
        Show(m_pLoading.get(), true);
        Show(m_pLoadingFailed.get(), false);
        Show(m_pErrorTips.get(), false);
    }
    if (state != 1 && state != 2) MVTimer::EraseTimerCallback(m_timerSink.Sink(), kTimerId);
    if (state == 0) {
        Show(m_pLoading.get(), false);
        Show(m_pLoadingFailed.get(), false);
        Show(m_pErrorTips.get(), false);
        // Reason 0 has code 0 and sends nothing, while reason 1 sends 134239488. A reason of 5 or
        // more is outside the table and is not reported.
        if (reason < std::size(kReasons) && kReasons[reason].dwReportCode)
            plugin::ReportDeviceEvent(m_u64Din, kReasons[reason].dwReportCode, 0, CMVBSTR(L""));
        ShowTip(reason);
    } else if (state == 3) {
        Show(m_pLoading.get(), false);
        Show(m_pLoadingFailed.get(), false);
        Show(m_pErrorTips.get(), false);
    } else if (state == 2) {
        Show(m_pLoading.get(), true);
        Show(m_pLoadingFailed.get(), false);
        Show(m_pErrorTips.get(), false);
    }
    // The state is stored before the observer is called, so GetState or IsStarted called from
    // OnStateChanged gives the new value.
    m_dwState = state;
    if (m_pObserver) m_pObserver->OnStateChanged(state, reason);
}

// Reason 2 shows the LoadingFailed part; other nonzero reasons show ErrorTips with their text.
// Reason 3, for example, shows the offline text with the retry button, and reason 4 shows its text
// without the button, as the retry handler ignores clicks then anyway.
void CNEXAVSession::ShowTip(uint32_t reason) {
    if (reason == 0) {
        Show(m_pLoadingFailed.get(), false);
        Show(m_pErrorTips.get(), false);
        return;
    }
    const wchar_t* tip = reason < std::size(kReasons) ? kReasons[reason].pszTip : nullptr;
    // A reason without text writes an empty string, so wording from an earlier reason does not
    // stay behind.
    if (m_pErrorWording) m_pErrorWording->SetText(tip ? plugin::LoadPluginText(tip).c_str() : L"");
    Show(m_pLoadingFailed.get(), reason == 2);
    Show(m_pErrorTips.get(), reason != 2);
    Show(m_pErrorRetry.get(), reason != 4);
    if (m_pErrorTips) m_pErrorTips->Layout();
}

// Can run twice in one start: event 0 calls it and leaves state 1, and a later stream event 3, 4
// or 5 calls it again. Without a page or an object it ends the stream with reason 2.
HRESULT CNEXAVSession::AttachVideo() {
    if (!m_pView || !m_pAVObject) {
        StopStream(kFailure, 2);
        return E_FAIL;
    }
    m_pAVObject->SetVideoLogicCallbacks(&m_videoLogic);
    m_pAVObject->SetDecoding(1);
    // Events and target are set before the sink is handed to the object, so the first picture has
    // a place to go and is reported.
    m_renderSink.SetEvents(m_renderEvents.Sink());
    m_renderSink.Attach(m_u64Din, m_pView, 1);
    m_pAVObject->SetVideoSink(m_u64Din, &m_renderSink);
    NEX_LOG(kLevel, L"AVSDKHDVideoLogic", L"Attach InvalidateRect [%p]", static_cast<void*>(m_pView.get()));
    return S_OK;
}

// Must run before StopStream, which clears the tick. With a first event at tick 5000 and now at
// 65000 the result is 60000 ms; without a first event it is 0.
void CNEXAVSession::RecordWatched() {
    m_dwWatchedMs = m_u64FirstEventTick ? static_cast<uint32_t>(Util::Time::GetTickCount64() - m_u64FirstEventTick) : 0;
}

HRESULT CNEXAVSession::OnAVObjectEvent(uint32_t event) {
    // An event delivered after StopStream has given the object up is turned away here.
    if (!m_pAVObject) return E_FAIL;
    switch (event) {
        case 0:
            // Set once per stream, so a repeated event 0 does not restart the watched time.
            if (!m_u64FirstEventTick) m_u64FirstEventTick = Util::Time::GetTickCount64();
            m_pAVObject->RequestMedia(4);
            m_pAVObject->RequestMedia(16);
            if (m_dwState == 1) AttachVideo();
            break;
        case 1:
        case 2:
            StopStream(kFailure, 2);
            break;
        case 3:
            if (m_dwState == 2 || m_dwState == 3) RecordWatched();
            StopStream(kFailure, 2);
            break;
        case 4:
            StopStream(kPlain, 0);
            break;
        default:
            break;
    }
    return S_OK;
}

HRESULT CNEXAVSession::OnAVStreamEvent(uint64_t din, uint32_t event) {
    if (din != m_u64Din) return S_OK;
    switch (event) {
        case 3:
        case 4:
        case 5:
            if (m_dwState == 1) {
                // The state changes before AttachVideo because a failed attach stops the stream
                // and sets state 0; in the other order this line would put it back to 2.
                SetState(2, 0);
                AttachVideo();
            }
            break;
        // Ends with the same tip and report as the start timeout, but as a plain close.
        case 2:
            StopStream(kPlain, 1);
            break;
        case 6:
        case 7:
        case 9:
            RecordWatched();
            StopStream(kFailure, 2);
            break;
        case 8:
            if (m_dwState == 2 || m_dwState == 3) RecordWatched();
            StopStream(kPlain, 0);
            break;
        default:
            break;
    }
    return S_OK;
}

HRESULT CNEXAVSession::OnAVDeviceValue(uint32_t flag) {
    if (!flag) return S_OK;
    uint32_t word = 0;
    if (m_pAVObject) m_pAVObject->GetAudioWord(&word);
    if (m_pObserver) m_pObserver->OnAVDeviceValue(word);
    return S_OK;
}

// The render sink's events come on the engine's thread, which may deliver a frame while the last
// reference is gone and the destructor waits to take the sink back: they post through the weak
// pointer, holding no reference of a session that may be dying.
HRESULT CNEXAVSession::OnFirstFrame(uint64_t) {
    plugin::PostToMainLoop(m_weak.GetWeakPtr(), &CNEXAVSession::ReportFirstFrame, 0);
    return S_OK;
}

void CNEXAVSession::ReportFirstFrame() {
    // The stream may have stopped between the post and this task; without the check a stopped
    // session would jump to state 3.
    if (m_dwState == 0) return;
    // Both times are cut to 32 bits and the subtraction wraps, so the difference stays right
    // across an overflow: a start at 4294967290 and a now of 5 give 11.
    const uint32_t elapsed = static_cast<uint32_t>(plugin::GetServerTime()) - m_dwStartTime;
    plugin::ReportDeviceEvent(m_u64Din, kFirstFrameReport, 0, CMVBSTR(std::to_wstring(elapsed).c_str()));
    SetState(3, 0);
}

HRESULT CNEXAVSession::OnStreamValue(uint64_t din, uint32_t value) {
    // The exchange compares and stores in one step, so only changes are posted: 5, 5, 7 after an
    // initial 0 posts 5 and 7.
    if (m_dwLastStreamValue.exchange(value) != value)
        plugin::PostToMainLoop(m_weak.GetWeakPtr(), &CNEXAVSession::ReportStreamValue, 0, din, value);
    return S_OK;
}

void CNEXAVSession::ReportStreamValue(uint64_t din, uint32_t value) {
    if (m_pObserver) m_pObserver->OnStreamValue(din, value);
}

HRESULT CNEXAVSession::OnAVDeviceEvent(uint32_t type) {
    NEX_LOG(kLevel, L"OnAVDeviceEvent", L"nAVEvtType[%lu]", static_cast<unsigned long>(type));
    if (type == 9 && m_pAVObject) m_pAVObject->AskDeviceValues(1, 0);
    return S_OK;
}

HRESULT CNEXAVSession::OnAVDeviceDefaultEvent(uint32_t type) {
    NEX_LOG(kLevel, L"OnAVDeviceDefaultEvent", L"AVEvtType=%lu", static_cast<unsigned long>(type));
    return S_OK;
}

HRESULT CNEXAVSession::OnTimer(uint32_t) {
    // The timer exists only in states 1 and 2, so reaching this means no first picture came in
    // time.
    StopStream(kFailure, 1);
    return S_OK;
}

HRESULT CNEXAVSession::OnChannelStop() {
    StopStream(kPlain, 0);
    return S_OK;
}

HRESULT CNEXAVSession::GetDeviceId(uint64_t* din) {
    if (!din) return E_INVALIDARG;
    *din = m_u64Din;
    return S_OK;
}

HRESULT CNEXAVSession::IsStarted(BOOL* started) {
    if (!started) return E_INVALIDARG;
    *started = m_dwState != 0;
    return S_OK;
}

// Fills only field 4 and leaves the others as the caller set them.
HRESULT CNEXAVSession::GetInfo(AVSessionInfo* info) {
    if (!info) return E_INVALIDARG;
    info->dwField[4] = m_dwWatchedMs;
    return S_OK;
}

HRESULT CNEXAVSession::GetState(uint32_t* state) {
    if (!state) return E_INVALIDARG;
    *state = m_dwState;
    return S_OK;
}

HRESULT CNEXAVSession::SuspendAudioOut(BOOL suspend) {
    // Declared before the lock guard, so it is destroyed after the lock is released and the final
    // release of the player does not happen under the lock.
    CComPtr<devicewnd::IAmrFilePlayer> released;
    std::lock_guard hold(m_audioLock);
    if (suspend) {
        released.Attach(m_pAudioOut.Detach());
        if (released) released->Stop();
    } else if (!m_pAudioOut) {
        com::CreateInstance<devicewnd::AmrFilePlayer>(nullptr, devicewnd::IAmrFilePlayer::kIid, m_pAudioOut.ppv());
    }
    return S_OK;
}

// S_FALSE means there is no AV object, E_FAIL that the stream is not playing or the query failed;
// the output is written only on S_OK.
HRESULT CNEXAVSession::QueryAudio(BOOL* flowing) {
    if (!flowing) return E_INVALIDARG;
    if (!m_pAVObject) return S_FALSE;
    uint32_t word = 0;
    if (m_dwState != 3 || !m_pAVObject->QueryStream(3, &word)) return E_FAIL;
    *flowing = word == 0;
    return S_OK;
}

HRESULT CNEXAVSession::Capture(const wchar_t* folder) {
    // One snapshot at a time: m_pCapture stays set until OnCaptureDone clears it.
    if (m_dwState != 3 || m_pCapture) return E_FAIL;
    m_pCapture = new CaptureRender(this, folder);
    m_renderSink.SetCaptureHandler(m_pCapture);
    return S_OK;
}

void CNEXAVSession::OnCaptureDone(uint32_t result, const CMVStringW& path) {
    // Cleared before the observer is told, so the page may ask for another snapshot from its
    // callback.
    if (CaptureRender* capture = std::exchange(m_pCapture, nullptr)) capture->Release();
    if (m_pObserver) m_pObserver->OnCaptureResult(result, path.c_str());
}

HRESULT CNEXAVSession::StartRecord(const wchar_t* folder, uint64_t startTime) {
    if (Recorder()) return S_OK;
    auto recorder = std::make_shared<Mp4Recorder>();
    const AVVideoSize size = m_renderSink.NegotiatedSize();
    recorder->Open(folder, startTime, size.dwWidth, size.dwHeight);
    recorder->StartThread();
    // The recorder is published only after it is open and its thread runs, so the media thread
    // never pushes into one that is still being set up.
    std::lock_guard hold(m_recordLock);
    m_pRecorder = std::move(recorder);
    return S_OK;
}

HRESULT CNEXAVSession::StopRecord(uint64_t endTime, CMVStringW* fileName) {
    std::shared_ptr<Mp4Recorder> recorder;
    {
        // The lock covers only the swap. Closing happens outside it, so frame callbacks do not
        // wait for the file to be finished.
        std::lock_guard hold(m_recordLock);
        recorder.swap(m_pRecorder);
    }
    if (!recorder) return S_OK;
    // A push still in flight holds its own share; the closed recorder drops it.
    const CMVStringW name = recorder->Close(endTime);
    if (fileName) *fileName = name;
    return S_OK;
}

std::shared_ptr<Mp4Recorder> CNEXAVSession::Recorder() {
    std::lock_guard hold(m_recordLock);
    return m_pRecorder;
}

void CNEXAVSession::OnVideoFrame(const uint8_t* data, uint32_t len, uint32_t ms, uint32_t key, uint32_t stream,
                                 uint32_t word) {
    if (const std::shared_ptr<Mp4Recorder> recorder = Recorder()) recorder->PushVideo(data, len, ms, key, stream, word);
}

HRESULT CNEXAVSession::StartTalk() {
    if (m_pTalk) return S_FALSE;
    if (!plugin::HostCreateObject(IHostTalkObject::kIid, m_pTalk) || !m_pTalk) return E_FAIL;
    m_pTalk->Init(0);
    // The sink is set before Start so that the first audio is not lost.
    m_pTalk->SetSink(m_talkSink.Sink());
    m_pTalk->Start();
    return S_OK;
}

HRESULT CNEXAVSession::StopTalk() {
    if (CComPtr<IHostTalkObject> talk = std::move(m_pTalk)) {
        talk->Stop();
        talk->SetSink(nullptr);
    }
    return S_OK;
}

HRESULT CNEXAVSession::SetTalkOption(uint32_t* level) {
    if (m_pTalk) m_pTalk->GetLevel(level);
    return S_OK;
}

HRESULT CNEXAVSession::Reserved(uint32_t word) { return word ? S_OK : E_INVALIDARG; }

HRESULT CNEXAVSession::AddRenderTarget(IRDElement* video, IRDElement* target, BOOL prepare) {
    return m_renderSink.AddRenderTarget(video, target, prepare);
}

HRESULT CNEXAVSession::SetIMOffline(BOOL offline) {
    // Set before the stream stops, so the retry handler already ignores clicks when the tip
    // appears. Either value stops a running stream; only the tip differs.
    m_bIMOffline = offline ? 1 : 0;
    // A stream left running here would never be stopped: Stop does nothing in state 0.
    if (m_dwState != 0) {
        StopStream(kPlain, offline ? 4 : 0);
        return S_OK;
    }
    SetState(0, offline ? 4 : 0);
    return S_OK;
}

HRESULT CNEXAVSession::SetAudio(uint32_t* word) {
    if (!m_pAVObject) return E_FAIL;
    return m_pAVObject->GetAudioWord(word) ? S_OK : E_FAIL;
}

HRESULT CNEXAVSession::SetRenderOption(uint32_t pause) {
    m_renderSink.SetPaused(pause != 0);
    return S_OK;
}

// Collects microphone audio until at least 256 bytes are there, then sends all of it in one
// packet. With chunks of 160 bytes the first waits, and the second brings 320 bytes, sent as 349
// with the 29 byte header.
HRESULT CNEXAVSession::OnTalkAudio(uint32_t flag, const uint8_t* data, uint32_t len) {
    if (flag) return S_FALSE;
    if (!m_pAVObject) return E_FAIL;
    if (data && len) m_talkAccumulator.insert(m_talkAccumulator.end(), data, data + len);
    if (m_talkAccumulator.size() < kTalkPacketBytes) return S_OK;
    std::vector<uint8_t> packet(29 + m_talkAccumulator.size(), 0);
    // The header is zero apart from these five bytes, and the audio has to begin right behind it
    // at offset 29.
    packet[3] = 1;
    packet[4] = 1;
    packet[17] = 12;
    packet[18] = 1;
    packet[19] = 7;
    std::copy(m_talkAccumulator.begin(), m_talkAccumulator.end(), packet.begin() + 29);
    m_talkAccumulator.clear();
    m_pAVObject->SendTalkPacket(packet.data(), static_cast<uint32_t>(packet.size()));
    return S_OK;
}

void CNEXAVSession::OnAudioFrame(const uint8_t* data, uint16_t len, int32_t* taken) {
    AVAudioFramePayload payload;
    if (!ReadAVAudioFrame(data, len, &payload)) return;
    // The local reference keeps the player alive after the lock is dropped, even if
    // SuspendAudioOut releases the member meanwhile.
    CComPtr<devicewnd::IAmrFilePlayer> player;
    {
        std::lock_guard hold(m_audioLock);
        player = m_pAudioOut;
    }
    if (player) player->AddData(data, payload.dwOffset, payload.dwLength);
    // The frame counts as taken even without a player, and recording goes on while playback is
    // suspended; only a frame that cannot be read leaves this unset.
    if (taken) *taken = 1;
    if (const std::shared_ptr<Mp4Recorder> recorder = Recorder())
        recorder->PushAudio(data + payload.dwOffset, static_cast<uint16_t>(payload.dwLength), payload.byType);
}

}  // namespace camera
