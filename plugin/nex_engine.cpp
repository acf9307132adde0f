/*
 * Starts the device SDK, file transfer and request sender for the host, signs in, and passes the
 * host's protocol pushes on. Init attaches the engine to the event sink, initializes the SDK, then
 * logs in and posts the loading of local data to the logic loop. A failed login comes back through
 * OnLoginDelivered, which arms a timer whose OnTimer logs in again. Pushes arrive at
 * OnSysProtoDataCome and go either to DeliverPushMsg or to the sender. Uninit and the destructor
 * both cut these paths, because an engine may be released without Uninit.
 */
#include "plugin/nex_engine.h"

#include <cstdlib>

#include "core/device_sdk_api.h"
#include "platform/base/log.h"
#include "platform/host/host_files.h"
#include "platform/host/host_identity.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_timer.h"
#include "plugin/cs_request_sender.h"
#include "plugin/engine_event_sink.h"
#include "plugin/host_context.h"
#include "camera/im_cs_sender.h"
#include "plugin/main_thread_check.h"
#include "plugin/member_task.h"
#include "plugin/plugin_log.h"

namespace plugin {
namespace {

constexpr const wchar_t* kTag = L"CNEXEngine";

// The roaming application-data folder with the plug-in's own folder; empty when the host has none.
// Real paths here use "/".
std::wstring AppDataFolder() {
    std::wstring folder;
    if (!Util::Sys::GetSpecialFolderPath(Util::Sys::kCsidlAppData, folder)) return {};
    if (!folder.empty() && folder.back() != L'/') folder += L'/';
    folder += L"Morvane/DABO/DABONEX/";
    // 259 characters still pass; from 260 on the result is empty, as if the host had no such
    // folder.
    return folder.size() < 260 ? folder : std::wstring();
}

template <class T>
T Read(IMVData* bag, const char* key, HRESULT (IMVData::*get)(const char*, T*)) {
    // Starts at zero and the getter's result is dropped, so a field the getter does not fill reads
    // as 0.
    T value{};
    (bag->*get)(key, &value);
    return value;
}

}  // namespace

CNEXEngine::CNEXEngine() = default;

CNEXEngine::~CNEXEngine() {
    // Released without Uninit: the sink must not hand later events to an engine that is gone.
    DetachEngineFromEventSink(this);
    m_timerSink.Detach();
    m_weak.Invalidate();
    m_protoDataSink.Detach();
    // Null after Uninit, and deleting null does nothing.
    delete m_pCSSender;
}

void* CNEXEngine::Cast(REFIID iid) {
    // The engine has several interface bases, so IUnknown is tied to one of them to give the same
    // pointer on each request.
    if (iid == IID_OF(IUnknown) || iid == IID_OF(INEXEngine)) return static_cast<INEXEngine*>(this);
    if (iid == IPluginObject::kIid || iid == IPluginObject::kIid2 || iid == IID_OF(IDispatch)) {
        return static_cast<IPluginObject*>(this);
    }
    if (iid == IID_OF(INEXEngineDataPoint)) return static_cast<INEXEngineDataPoint*>(this);
    if (iid == IID_OF(INEXEngineFileTransfer)) return static_cast<INEXEngineFileTransfer*>(this);
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

std::wstring EngineReceiveFolder() { return FS::ConvertToPureFile(L"UserDataFileRecv:NEXFile\\"); }

HRESULT CNEXEngine::Init() {
    const std::string folder = Util::Convert::Utf8FromWS(AppDataFolder());
    // Attached before Initialize receives the sink, so that an event raised early already finds
    // its engine. The sink gets a weak pointer and does not keep the engine alive.
    AttachEngineToEventSink(m_weak.GetWeakPtr());
    DeviceSdkApi::Initialize(folder, GetEngineEventSink());

    const std::wstring recv = EngineReceiveFolder();
    InitFileTransfer(recv.c_str(), (recv + L"Thumb/").c_str());
    m_strRecvFolder = Util::Convert::Utf8FromWS(recv);
    // Callers can append a file name directly. An empty folder stays empty, as adding the slash
    // would turn it into the root.
    if (!m_strRecvFolder.empty() && m_strRecvFolder.back() != '/') m_strRecvFolder += '/';

    camera::CIMCSSender::GetInstance();

    // A repeated Init keeps the present sender; after Uninit the pointer is null and a new one is
    // made.
    if (!m_pCSSender) m_pCSSender = new CNEXCSRequestSender;
    m_protoDataSink->Bind<0>(&CNEXEngine::OnSysProtoDataCome);
    Login(Util::Contact::GetSelfUin());
    m_timerSink->Bind<0>(&CNEXEngine::OnTimer);
    // Posted instead of called, so Init returns without waiting for the local data.
    PostToLogicLoop(m_weak, &CNEXEngine::LoadLocalInfoTask, 0, Util::Contact::GetSelfUin());
    return S_OK;
}

HRESULT CNEXEngine::Uninit() {
    // The sender is deleted, not only forgotten: its destructor takes it out of the core's channel,
    // which would otherwise keep calling a sender nobody owns.
    delete std::exchange(m_pCSSender, nullptr);
    // A relogin armed before would sign in again for an engine the host is done with.
    if (m_bReloginTimerSet) MVTimer::EraseTimerCallback(m_timerSink.Sink(), kReloginTimerId);
    m_protoDataSink->ReleaseHandlers();
    DetachEngineFromEventSink(this);
    // From here on the weak check in OnLoginDelivered fails, so a late login result arms no timer.
    m_weak.Invalidate();
    return S_OK;
}

HRESULT CNEXEngine::GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) {
    if (!sink) return E_POINTER;
    *sink = nullptr;
    // Only the protocol event has a sink; for other ids the caller gets the null stored above.
    if (eventIid != IID_OF(SysProtoDataEvent)) return E_NOINTERFACE;
    *sink = m_protoDataSink.Sink();
    (*sink)->AddRef();
    return S_OK;
}

HRESULT CNEXEngine::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

void CNEXEngine::Login(uint64_t uin) {
    NEX_LOG(2, kTag, L"Login, mDaboUin:%llu", static_cast<unsigned long long>(uin));
    DeviceSdkApi::Login(uin);
}

HRESULT CNEXEngine::OnTimer(uint32_t id) {
    CheckOnMainThread("CNEXEngine", "OnTimer");
    // The number is asked for again at each retry, not remembered from the failed login.
    if (id == kReloginTimerId) Login(Util::Contact::GetSelfUin());
    return S_OK;
}

void CNEXEngine::LoadLocalInfoTask(uint64_t) {
    DeviceSdkApi::LoadLocalInfo();
    DeviceSdkApi::LoadProductInfoList();
}

// Each failure takes the next delay of the schedule: with the index at 0 the timer gets entry 0
// and the index becomes 1. Once the index reaches the number of entries, a failure arms nothing
// and the retries end.
void CNEXEngine::OnLoginDelivered(int32_t error) {
    CheckOnMainThread("CNEXEngine", "OnLoginDelivered");
    if (!WeakRef::Get(m_weak)) return;  // a listener shut the engine down
    if (error != 0) {
        constexpr int32_t kSteps = sizeof kReloginScheduleMs / sizeof kReloginScheduleMs[0];
        if (m_nReloginIndex >= 0 && m_nReloginIndex < kSteps) {
            MVTimer::SetTimeout(kReloginScheduleMs[m_nReloginIndex], m_timerSink.Sink(), kReloginTimerId);
            m_bReloginTimerSet = true;
            ++m_nReloginIndex;
        }
        return;
    }
    // A retry still pending would log in again after this success.
    if (m_bReloginTimerSet) MVTimer::EraseTimerCallback(m_timerSink.Sink(), kReloginTimerId);
}

// Two kinds of push are accepted, 0x210 with 0x90 and 0x211 with 0x0D; others, or a missing body,
// give E_UNEXPECTED. An accepted push that lacks an expected part is dropped with S_OK.
HRESULT CNEXEngine::OnSysProtoDataCome(uint16_t wType, uint32_t dwSubType, IMVData* head, IMVData* body) {
    const bool devicePush = wType == 0x210 && dwSubType == 0x90;
    const bool csPush = wType == 0x211 && dwSubType == 0x0D;
    if (!body || (!devicePush && !csPush)) return E_UNEXPECTED;
    if (devicePush) {
        NEX_LOG(2, kTag, L"OnSysProtoDataCome, OnReceivePushMsg");
        CComPtr<IMVData> msgHead, msgBody, notify;
        CComPtr<IMVArray> infos;
        if (FAILED(body->GetData("msg_head", &msgHead)) || !msgHead) return S_OK;
        // An absent command reads as 0 and is dropped like any other value but 1.
        if (Read(msgHead.get(), "uint32_cmd", &IMVData::GetDWord) != 1) return S_OK;
        if (FAILED(body->GetData("msg_body", &msgBody)) || !msgBody) return S_OK;
        if (FAILED(msgBody->GetData("msg_dp_notify_body", &notify)) || !notify) return S_OK;
        Read(notify.get(), "uint32_pid", &IMVData::GetDWord);
        const uint64_t din = Read(notify.get(), "uint64_din", &IMVData::GetUInt64);
        if (FAILED(notify->GetArray("rpt_msg_notify_info", &infos)) || !infos) return S_OK;
        DeliverPushMsg(din, infos);
        return S_OK;
    }
    NEX_LOG(2, kTag, L"OnSysProtoDataCome, 0x17");
    // The shift binds before the OR: 0x17 fills the low half and wMsgSeq the high half, so
    // sequence 5 gives 0x00050017 and a missing head 0x00000017. Widening to uint32_t first keeps
    // sequences from 0x8000 up out of the sign bit of an int.
    const uint32_t seqWord = 0x17 | uint32_t{head ? Read(head, "wMsgSeq", &IMVData::GetWord) : uint16_t{0}}
                                        << 16;
    CComPtr<IMVBuffer> buffer;
    body->GetBuf("bufBody", &buffer);
    // Null before Init and after Uninit, when the push is dropped. A push without "bufBody" still
    // reaches the sender, with null and size 0.
    if (m_pCSSender) {
        m_pCSSender->OnRecv(seqWord, "im_push.msg_push", buffer ? buffer->GetData() : nullptr,
                            buffer ? buffer->GetSize() : 0);
    }
    return S_OK;
}

}  // namespace plugin
