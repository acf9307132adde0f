#include "plugin/engine_event_sink.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <tuple>
#include <vector>

#include "core/im_notify.h"
#include "core/messaging/data_point.h"
#include "core/session/sender_info.h"
#include "platform/host/mv_data.h"
#include "plugin/engine_interfaces.h"
#include "plugin/host_context.h"
#include "plugin/member_task.h"
#include "plugin/nex_engine.h"
#include "plugin/plugin_log.h"

namespace plugin {
namespace {

// The attached engine's weak pointer: set and cleared on the main thread, copied on the core's
// thread by every event. The lock guards the pointer itself, never a call. The slot lives as long
// as the sink: the core's threads run until the process ends and may deliver an event while exit
// destroys statics. It is made by the first engine that attaches, so a module loaded and unloaded
// without one leaves nothing behind.
struct EngineSlot {
    std::mutex lock;
    WeakPtr<CNEXEngine> engine;
};
std::atomic<EngineSlot*> g_slot{nullptr};

EngineSlot& Slot() {
    static EngineSlot* const slot = g_slot = new EngineSlot;  // never destroyed, as the sink
    return *slot;
}

WeakPtr<CNEXEngine> AttachedEngine() {
    EngineSlot* slot = g_slot.load();
    if (!slot) return {};
    std::lock_guard lock(slot->lock);
    return slot->engine;
}

// How a delivery keeps an argument until it runs: bags and arrays with a reference, texts as copies.
template <class P>
struct Held {
    using type = P;
};
template <class I>
requires std::is_base_of_v<IUnknown, I>
struct Held<I*> {
    using type = CComPtr<I>;
};
template <>
struct Held<BSTR> {
    using type = CMVBSTR;
};
template <class T>
const T& Unhold(const T& value) {
    return value;
}
template <class I>
I* Unhold(const CComPtr<I>& p) {
    return p.get();
}
inline BSTR Unhold(const CMVBSTR& text) { return text; }

template <class Sink, class... P, class... H>
void CallSubscribers(const wchar_t* callText, HRESULT (Sink::*method)(P...), const H&... held) {
    std::vector<CComPtr<Sink>> subscribers;
    CollectEventSubscribers(subscribers, nullptr, callText);
    for (const auto& subscriber : subscribers) (subscriber.get()->*method)(Unhold(held)...);
}

// The one delivery of every event: posted through the engine's weak pointer to the main loop, where
// each subscriber of the method's interface that handles the method (by the call text's name) is
// called in the order collected; results are not looked at. `before` may change the arguments
// first, `after` runs once the listeners were called. An engine that shut down or went drops it.
template <class Sink, class... P, class... A>
void DeliverWith(std::function<void(CNEXEngine&, std::tuple<typename Held<P>::type...>&)> before,
                 std::function<void(CNEXEngine&)> after, const wchar_t* callText,
                 HRESULT (Sink::*method)(P...), A&&... args) {
    const WeakPtr<CNEXEngine> engine = AttachedEngine();
    if (!engine.IsAlive()) return;
    std::tuple<typename Held<P>::type...> held(std::forward<A>(args)...);
    PostToMainLoop(engine, &CNEXEngine::RunDelivery, 0,
                   EngineDelivery([before = std::move(before), after = std::move(after), callText, method,
                                   held = std::move(held)](CNEXEngine& e) mutable {
                       if (before) before(e, held);
                       std::apply([&](const auto&... h) { CallSubscribers(callText, method, h...); }, held);
                       if (after) after(e);
                   }));
}

template <class Sink, class... P, class... A>
void Deliver(const wchar_t* callText, HRESULT (Sink::*method)(P...), A&&... args) {
    DeliverWith<Sink, P...>(nullptr, nullptr, callText, method, std::forward<A>(args)...);
}

CMVBSTR Utf8ToBSTR(const char* text, size_t len) {
    const std::wstring wide = Util::Convert::Utf8ToWS(std::string(text ? text : "", text ? len : 0));
    return CMVBSTR(wide.c_str());
}

void PutBuf(IMVData* bag, const char* key, const tag_st_dp_buf& buf) {
    if (buf.pBuf && buf.dwLen) bag->SetBuf(key, buf.pBuf, buf.dwLen);
}

// The instance bag of a sender: the source of received data points or the sender of an incoming file.
template <class Inst>
CComPtr<IMVData> InstBag(uint64_t targetId, const Inst& inst, const uint8_t* guid, size_t guidLen) {
    CComPtr<IMVData> bag;
    if (FAILED(Util::Data::CreateMVData(&bag))) return bag;
    bag->SetUInt64("u64TargetId", targetId);
    bag->SetDWord("dwAppPid", inst.dwAppPid);
    bag->SetDWord("dwInstId", inst.dwInstId);
    bag->SetDWord("dwOpenAppId", inst.dwOpenAppId);
    bag->SetDWord("dwPlatform", inst.dwPlatform);
    bag->SetDWord("dwProductId", inst.dwProductId);
    bag->SetDWord("dwSSOBid", inst.dwSSOBid);
    bag->SetBuf("bufGuid", guid, guid ? static_cast<uint32_t>(guidLen) : 0);
    return bag;
}

CComPtr<IMVData> InstBag(const tag_st_dp_source& source) {
    return InstBag(source.ddwFromDin, source, source.bufGuid.pBuf, source.bufGuid.dwLen);
}

CComPtr<IMVData> InstBag(const tag_st_sender_info& sender) {
    const tag_st_inst_info& inst = sender.stInstInfo;
    return InstBag(sender.u64TargetId, inst, inst.bufGuid.GetBuffer(), inst.bufGuid.GetSize());
}

// The core's record keeps the return code in its fifth word and the error message in its last buffer.
CComPtr<IMVArray> PointsArray(const tag_st_data_point* points, uint32_t count) {
    CComPtr<IMVArray> array;
    if (FAILED(Util::Data::CreateMVArray(&array))) return array;
    for (uint32_t i = 0; i < count; ++i) {
        CComPtr<IMVData> bag;
        if (FAILED(Util::Data::CreateMVData(&bag))) continue;
        bag->SetDWord("dwPropertyId", points[i].dwPropertyId);
        bag->SetInt("nRetCode", static_cast<int32_t>(points[i].dwWord5));
        PutBuf(bag, "bufValueData", points[i].bufValueData);
        PutBuf(bag, "bufValueType", points[i].bufValueType);
        PutBuf(bag, "bufSeq", points[i].bufSeq);
        PutBuf(bag, "bufErrMsg", points[i].bufExtra);
        array->Append(bag);
    }
    return array;
}

CComPtr<IMVData> EmptyBag() {
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    return bag;
}

class EngineEventRelay final : public NEXEngineEventSink {
public:
    void OnLogin(uint32_t result, const vx::strutf16*) override {
        const auto error = static_cast<int32_t>(result);
        if (error == 0) RequestDeviceList();
        DeliverWith<NEXEngineEvents, int32_t>(
            nullptr, [error](CNEXEngine& engine) { engine.OnLoginDelivered(error); }, L"OnLogin(nErrCode)",
            &NEXEngineEvents::OnLogin, error);
    }
    void OnSvrDeviceListChange() override {
        Deliver(L"OnSvrDeviceListChange()", &NEXDeviceEvents::OnSvrDeviceListChange);
    }
    void OnNfcDeviceListChange() override {
        Deliver(L"OnNfcDeviceListChange()", &NEXDeviceEvents::OnNfcDeviceListChange);
    }
    void OnDeviceOperationRst(uint64_t din, uint32_t operation, uint32_t result, uint64_t account) override {
        Deliver(L"OnDeviceOperationRst(u64Din, nOp, nResult, uin)", &NEXDeviceEvents::OnDeviceOperationRst,
                din, static_cast<int32_t>(operation), static_cast<int32_t>(result), account);
    }
    void OnRecv(const tag_st_dp_source* source, const char* apiName, uint32_t apiNameLen,
                const tag_st_data_point* points, uint32_t count) override {
        if (!source || !points || !count) return;
        Deliver(L"OnRecv(pInstInfo, bstrApiName, pArrayDP)", &NEXDataPointEvents::OnRecv, InstBag(*source),
                Utf8ToBSTR(apiName, apiNameLen), PointsArray(points, count));
    }
    void OnACKDPMsg(uint64_t sender, uint32_t senderType, uint32_t cookie, const tag_st_data_point* points,
                    uint32_t count) override {
        if (!points || !count) return;
        Deliver(L"OnACKDPMsg(from_client, uin_type, uCookie, pArrayDP)", &NEXDataPointEvents::OnACKDPMsg,
                sender, senderType, cookie, PointsArray(points, count));
    }
    void OnAdminUnBind(uint64_t din, uint32_t type, const bi_str_utf8* message) override {
        const std::string text = message ? *message : std::string();
        const std::wstring wide = Util::Convert::Utf8ToWS(text);
        NEX_LOG(2, L"CNEXEngine", L"OnAdminUnBind din[%llu] type[%d] msg[%ls]",
                static_cast<unsigned long long>(din), static_cast<int>(type), wide.c_str());
        Deliver(L"OnAdminUnBind(u64Din, nType, bstrMsg)", &NEXDeviceEvents::OnAdminUnBind, din,
                static_cast<int32_t>(type), CMVBSTR(wide.c_str()));
    }
    void OnTransferProgress(uint64_t cookie, uint64_t done, uint64_t total) override {
        Deliver(L"OnTransferProgress(u64Cookie, u64TransferProgress, u64MaxTransferProgress)",
                &NEXFileTransferEvents::OnTransferProgress, cookie, done, total);
    }
    void OnTransferComplete(uint64_t cookie, uint32_t result) override {
        CComPtr<IMVData> info = EmptyBag();
        FillTransferInfo(cookie, info);
        Deliver(L"OnTransferComplete(u64Cookie, nErrCode, pTransferInfo)",
                &NEXFileTransferEvents::OnTransferComplete, cookie, static_cast<int32_t>(result), info);
    }
    void OnFileInCome(uint64_t cookie, const tag_st_sender_info* sender) override {
        if (!sender) return;
        Deliver(L"OnFileInCome(u64Cookie, pInstInfo)", &NEXFileTransferEvents::OnFileInCome, cookie,
                InstBag(*sender));
    }
    void OnSendCCDataPointAskAckResult(uint32_t error, uint64_t peer, uint32_t cookie) override {
        Deliver(L"OnSendCCDataPointAskAckResult(err_code, to_client, cookie)",
                &NEXPushEvents::OnSendCCDataPointAskAckResult, static_cast<int32_t>(error), peer, cookie);
    }
    void OnPrintJobNotify(uint32_t eventType, bi_str_utf8 jobId, uint64_t din, uint32_t eventValue) override {
        Deliver(L"OnPrintJobNotify(nType, bstrJobId, uDin, nEventValue)", &NEXDeviceEvents::OnPrintJobNotify,
                static_cast<int32_t>(eventType), Utf8ToBSTR(jobId.data(), jobId.size()), din,
                static_cast<int32_t>(eventValue));
    }
    void OnMiniFileTransferProgress(uint64_t cookie, uint64_t done, uint64_t total) override {
        Deliver(L"OnMiniFileTransferProgress(u64Cookie, u64TransferProgress, u64MaxTransferProgress)",
                &NEXFileTransferEvents::OnMiniFileTransferProgress, cookie, done, total);
    }
    void OnMiniFileTransferComplete(uint64_t cookie, uint32_t error, const char* fileKey, uint32_t fileKeyLen,
                                    const char* fileKey2) override {
        // A download the engine asked for is moved into its receive folder before anyone hears of it.
        DeliverWith<NEXFileTransferEvents, uint64_t, int32_t, BSTR, BSTR>(
            [saved = std::string(fileKey ? fileKey : "", fileKey ? fileKeyLen : 0)](CNEXEngine& engine,
                                                                                    auto& held) {
                std::string path = saved;
                if (engine.PlaceMiniFile(std::get<0>(held), std::get<1>(held), path)) {
                    std::get<2>(held) = Utf8ToBSTR(path.data(), path.size());
                }
            },
            nullptr, L"OnMiniFileTransferComplete(u64Cookie, nErrCode, bstrFileKey, bstrFileKey2)",
            &NEXFileTransferEvents::OnMiniFileTransferComplete, cookie, static_cast<int32_t>(error),
            Utf8ToBSTR(fileKey, fileKeyLen), Utf8ToBSTR(fileKey2, fileKey2 ? std::strlen(fileKey2) : 0));
    }
};

}  // namespace

NEXEngineEventSink* GetEngineEventSink() {
    static auto* sink = new EngineEventRelay;  // the core keeps it until the process ends
    return sink;
}

void AttachEngineToEventSink(WeakPtr<CNEXEngine> engine) {
    EngineSlot& slot = Slot();
    std::lock_guard lock(slot.lock);
    slot.engine = std::move(engine);
}

void DetachEngineFromEventSink(const CNEXEngine* engine) {
    EngineSlot* slot = g_slot.load();
    if (!slot) return;
    std::lock_guard lock(slot->lock);
    if (slot->engine.Target() == engine) slot->engine.Reset();
}

void DeliverPushMsg(uint64_t din, IMVArray* notifies) {
    Deliver(L"OnPushMsg(u64Din, pArray)", &NEXPushEvents::OnPushMsg, din, CComPtr<IMVArray>(notifies));
}

}  // namespace plugin
