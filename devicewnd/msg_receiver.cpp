/*
 * Turns device messages, pushed as data points or added by local calls, into property bags, saves
 * them to the history and announces them to subscribers. Until an engine login with a nonzero
 * account id, the announcements wait in a queue; that login stamps the queued bags with the id,
 * saves them again as replacements and announces them in order. History queries, deletions and
 * media downloads pass through here too, and history answers hold the receiver weakly, so one that
 * comes after its end does nothing. Init must run before events can reach the handlers, and Uninit
 * undoes it; the entry points expect the main thread.
 */
#include "devicewnd/msg_receiver.h"

#include <memory>
#include <string>

#include "devicewnd/device_message_content.h"
#include "devicewnd/device_message_parser.h"
#include "devicewnd/device_msg_history.h"
#include "platform/com/module.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/plugin_log.h"

namespace devicewnd {
namespace {

constexpr char kTag[] = "CNEXMsgReceiver";
constexpr wchar_t kTagW[] = L"CNEXMsgReceiver";

// The properties asked for in the subscription. Each needs a case in ParseByProperty as well, or
// its data points would arrive and be dropped without a record.
constexpr uint32_t kMessageProperties[] = {kPropertyAudioMsg, kPropertyAudioMsg2, kPropertyStructMsg,
                                           kPropertyStructMsg2, kPropertyTextMsg};

// Picks the parser by property id; the paired audio ids share one parser, as do the paired struct
// ids. An unknown id gives null, which BagOf accepts and passes on as "no message".
std::unique_ptr<DeviceMessageContent> ParseByProperty(uint32_t property, const uint8_t* data, size_t length,
                                                      uint64_t din) {
    switch (property) {
        case kPropertyAudioMsg:
        case kPropertyAudioMsg2:
            return ParseAudioMsg(data, length, din);
        case kPropertyStructMsg:
        case kPropertyStructMsg2:
            return ParseStructMsg(data, length, din);
        case kPropertyTextMsg:
            return ParseTextMsg(data, length, din);
        default:
            return nullptr;
    }
}

// A history answer for the receiver, dropped once the receiver is gone.
template <class Apply>
class ReceiverAnswer : public IHistoryAnswerSink, public com::ObjectRoot {
public:
    ReceiverAnswer(plugin::WeakPtr<CNEXMsgReceiver> owner, Apply apply)
        : m_owner(std::move(owner)), m_apply(std::move(apply)) {}
    void* Cast(REFIID iid) {
        return iid == IID_OF(IUnknown) || iid == IID_OF(IHistoryAnswerSink)
                   ? static_cast<IHistoryAnswerSink*>(this)
                   : nullptr;
    }
    HRESULT OnHistoryAnswer(int32_t code, IMVData* data) override {
        // Get gives null once the receiver's destructor has invalidated its weak pointers. The
        // answer then reports S_OK without running m_apply, whose receiver argument would no
        // longer exist.
        CNEXMsgReceiver* owner = m_owner.Get();
        return owner ? m_apply(*owner, code, data) : S_OK;
    }

private:
    const plugin::WeakPtr<CNEXMsgReceiver> m_owner;
    Apply m_apply;
};

// Lets the compiler deduce the type of the lambda, which cannot be written out by a caller.
template <class Apply>
CComPtr<IHistoryAnswerSink> MakeAnswer(plugin::WeakPtr<CNEXMsgReceiver> owner, Apply apply) {
    return CComPtr<IHistoryAnswerSink>(new com::ComObject<ReceiverAnswer<Apply>>(std::move(owner), std::move(apply)));
}

// The bag of a record, or null when it cannot be made.
CComPtr<IMVData> BagOf(const DeviceMessageContent* record) {
    CComPtr<IMVData> bag;
    // A failed conversion may leave a bag behind, so it is released and callers need to test for
    // null only.
    if (!record || !record->ToMsgData(bag)) bag.Release();
    return bag;
}

}  // namespace

// Builds the subscription filter: a bag whose "info" array has one entry for each message
// property, with "*" as the device in place of a single id. A failed allocation gives null rather
// than a partial filter.
CComPtr<IMVData> MessagePropertyFilter() {
    CComPtr<IMVData> filter;
    CComPtr<IMVArray> info;
    if (FAILED(Util::Data::CreateMVData(&filter)) || FAILED(Util::Data::CreateMVArray(&info))) return nullptr;
    for (uint32_t property : kMessageProperties) {
        CComPtr<IMVData> entry;
        if (FAILED(Util::Data::CreateMVData(&entry))) return nullptr;
        entry->SetStr("din", L"*");
        // The id goes in as decimal text, so a property numbered 12 would be written as "12".
        entry->SetStr("propertyid", std::to_wstring(property).c_str());
        info->Append(entry);
    }
    filter->SetArray("info", info);
    return filter;
}

// History answers may outlive the receiver; invalidating the weak pointers here makes them find no
// owner.
CNEXMsgReceiver::~CNEXMsgReceiver() { m_weak.Invalidate(); }

// The result is a void pointer, so each branch must cast to the very interface asked for, or the
// caller would use the wrong vtable. IUnknown always takes the INEXDeviceMsgService path, because
// COM compares objects by that pointer.
void* CNEXMsgReceiver::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == IID_OF(INEXDeviceMsgService)) {
        return static_cast<INEXDeviceMsgService*>(this);
    }
    if (iid == IPluginObject::kIid || iid == IPluginObject::kIid2 || iid == IID_OF(IDispatch)) {
        return static_cast<IPluginObject*>(this);
    }
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

// Binds the handlers before subscribing, so that the first data point already finds its handler.
// Only the push sink is subscribed here; the login sink is handed out through GetEventSink. A
// failed subscription is logged and Init still succeeds, leaving the other services usable.
HRESULT CNEXMsgReceiver::Init() {
    plugin::CheckOnMainThread(kTag, "CNEXMsgReceiver::Init");
    m_dataPointSink->Bind<0>(&CNEXMsgReceiver::OnDataPointCome);
    m_loginSink->Bind<0>(&CNEXMsgReceiver::OnEngineLogin);
    if (!plugin::SubscribeHostEvent(IID_OF(NEXPushEvents), GUID_NULL, MessagePropertyFilter(),
                                    m_dataPointSink.Sink())) {
        NEX_LOG(1, kTagW, L"Init: cannot join the data-point notification; no device message will arrive");
    }
    return S_OK;
}

HRESULT CNEXMsgReceiver::Uninit() {
    plugin::CheckOnMainThread(kTag, "CNEXMsgReceiver::Uninit");
    // Unsubscribing goes first, so the sink leaves the notification before its handler is taken
    // away.
    plugin::UnsubscribeHostEvent(IID_OF(NEXPushEvents), m_dataPointSink.Sink());
    m_dataPointSink->ReleaseHandlers();
    m_loginSink->ReleaseHandlers();
    return S_OK;
}

// Hands out the sink for one of two events with a reference the caller must release. For another
// event id the output stays null and the result is E_NOINTERFACE.
HRESULT CNEXMsgReceiver::GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) {
    plugin::CheckOnMainThread(kTag, "CNEXMsgReceiver::GetEventSink");
    if (!sink) return E_POINTER;
    *sink = nullptr;
    if (eventIid == IID_OF(NEXPushEvents)) *sink = m_dataPointSink.Sink();
    if (eventIid == IID_OF(NEXEngineEvents)) *sink = m_loginSink.Sink();
    if (!*sink) return E_NOINTERFACE;
    (*sink)->AddRef();
    return S_OK;
}

HRESULT CNEXMsgReceiver::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

// Handles one pushed value: device id from inst, property and bytes from point. A missing field is
// an error, while a value that yields no record is skipped with S_OK.
HRESULT CNEXMsgReceiver::OnDataPointCome(IMVData* inst, BSTR, IMVData* point) {
    plugin::CheckOnMainThread(kTag, "CNEXMsgReceiver::OnDataPointCome");
    uint64_t din = 0;
    uint32_t property = 0;
    CComPtr<IMVBuffer> value;
    if (!inst || !point || FAILED(inst->GetUInt64("u64TargetId", &din)) ||
        FAILED(point->GetDWord("dwPropertyId", &property)) || FAILED(point->GetBuf("bufValueData", &value)) ||
        !value) {
        NEX_LOG(2, kTagW, L"OnDataPointCome: no device, property or value");
        return E_INVALIDARG;
    }
    const ByteString bytes(value->GetData(), value->GetData() + value->GetSize());
    const std::unique_ptr<DeviceMessageContent> record = ParseByProperty(property, bytes.data(), bytes.size(), din);
    CComPtr<IMVData> bag = BagOf(record.get());
    if (!bag) return S_OK;
    // The message is saved at once even before login; only the announcement may wait, and
    // OnEngineLogin then saves it a second time.
    SaveDeviceMsg(bag);
    AnnounceOrQueue(bag);
    return S_OK;
}

HRESULT CNEXMsgReceiver::OnEngineLogin(int32_t error) {
    plugin::CheckOnMainThread(kTag, "CNEXMsgReceiver::OnEngineLogin");
    if (error != 0) return 0;
    const uint64_t tinyId = EngineTinyId();
    // Without an account id the queue stays as it is and m_bLoggedIn is not set, so a later login
    // event can still deliver the messages.
    if (!tinyId) {
        NEX_LOG(2, kTagW, L"OnEngineLogin: the engine has no account id yet; %u messages wait",
                static_cast<unsigned>(m_vecPending.size()));
        return 0;
    }
    std::vector<CComPtr<IMVData>> pending;
    // The queue is emptied and the flag set before the loop. With the flag still clear,
    // AnnounceOrQueue would put each bag back in the queue instead of announcing it.
    pending.swap(m_vecPending);
    m_bLoggedIn = 1;
    for (const CComPtr<IMVData>& bag : pending) {
        bag->SetUInt64(kKeySelfUin, tinyId);
        // The bag was already saved when it arrived, so this save is marked as a replacement of
        // that record.
        bag->SetBool(kKeyReplace, true);
        SaveDeviceMsg(bag);
        AnnounceOrQueue(bag);
    }
    return 0;
}

void CNEXMsgReceiver::AnnounceOrQueue(IMVData* msg) {
    if (!m_bLoggedIn) {
        m_vecPending.emplace_back(msg);
        return;
    }
    // The subscribers are gathered into a local list that holds references, so one that
    // unsubscribes during its call neither disturbs the loop nor vanishes from under it.
    std::vector<CComPtr<IDeviceMsgEvents>> sinks;
    plugin::CollectEventSubscribers(sinks, nullptr, L"OnMsgCome");
    for (const CComPtr<IDeviceMsgEvents>& sink : sinks) sink->OnMsgCome(msg);
}

HRESULT CNEXMsgReceiver::DownloadMsgMedia(IMVData* msg, int32_t channelType, const ByteString& fileKey,
                                          const ByteString& fileKey2, uint32_t force, uint64_t* cookie,
                                          uint32_t businessId) {
    plugin::CheckOnMainThread(kTag, "CNEXMsgReceiver::DownloadMsgMedia");
    return m_downloader.Download(msg, channelType, fileKey, fileKey2, force, cookie, businessId) ? S_OK : E_FAIL;
}

HRESULT CNEXMsgReceiver::CancelDownload(uint64_t cookie) {
    plugin::CheckOnMainThread(kTag, "CNEXMsgReceiver::CancelDownload");
    return m_downloader.Cancel(cookie) ? S_OK : E_FAIL;
}

// Wraps the caller's sink in an answer that goes through ForwardHistory. The lambda keeps a
// reference to the sink, so it stays alive until the answer is destroyed, and remembers the
// direction, which the reply must repeat.
HRESULT CNEXMsgReceiver::GetMsgHistory(uint64_t din, uint64_t from, uint32_t count, uint32_t reverse,
                                       IHistoryAnswerSink* sink) {
    plugin::CheckOnMainThread(kTag, "CNEXMsgReceiver::GetMsgHistory");
    CComPtr<IHistoryAnswerSink> caller(sink);
    CComPtr<IHistoryAnswerSink> answer =
        MakeAnswer(m_weak.GetWeakPtr(), [reverse, caller](CNEXMsgReceiver& self, int32_t code, IMVData* data) {
            return self.ForwardHistory(code, data, reverse, caller);
        });
    return QueryDeviceHistory(din, from, count, reverse, answer) ? S_OK : E_FAIL;
}

// Repacks a history answer for the caller: the direction flag is always set, and the list is added
// under the caller's key only for kMessages with data. Other codes are passed on with the flag
// alone. With no caller the answer is dropped with S_FALSE.
HRESULT CNEXMsgReceiver::ForwardHistory(int32_t code, IMVData* data, uint32_t reverse, IHistoryAnswerSink* caller) {
    if (!caller) return S_FALSE;
    CComPtr<IMVData> result;
    if (FAILED(Util::Data::CreateMVData(&result)) || !result) return E_FAIL;
    result->SetBool(kKeyGetMsgReverse, reverse != 0);
    if (code == IHistoryAnswerSink::kMessages && data) {
        CComPtr<IMVArray> messages;
        if (FAILED(data->GetArray("pDataInfoList", &messages)) || !messages) {
            NEX_LOG(2, kTagW, L"GetMsgHistory: an answer with messages has no list; the caller is not told");
            return E_FAIL;
        }
        result->SetArray(kKeyHistoryDataArray, messages);
    }
    return caller->OnHistoryAnswer(code, result);
}

HRESULT CNEXMsgReceiver::DeleteMsg(uint64_t din, uint64_t msgId, uint32_t flag) {
    plugin::CheckOnMainThread(kTag, "CNEXMsgReceiver::DeleteMsg");
    // The id packs two 32-bit numbers, high half first: 0x0000000500000007 is passed on as 5 and
    // 7.
    return DeleteDeviceMsg(din, static_cast<uint32_t>(msgId >> 32), static_cast<uint32_t>(msgId), flag) ? S_OK
                                                                                                          : E_FAIL;
}

HRESULT CNEXMsgReceiver::AddTextMsg(uint64_t din, const wchar_t* text) {
    plugin::CheckOnMainThread(kTag, "CNEXMsgReceiver::AddTextMsg");
    // Null text counts as empty. The temporary record lives until the end of this statement, long
    // enough for BagOf to read it.
    CComPtr<IMVData> bag = BagOf(MakeTextMsg(din, text ? text : L"").get());
    if (!bag) return E_FAIL;
    SaveDeviceMsg(bag);
    AnnounceOrQueue(bag);
    return S_OK;
}

// Stores and announces a print job's message, and writes the record's time and random number back
// into the task so that the job can be matched with its message later.
HRESULT CNEXMsgReceiver::AddPrintMsg(uint64_t din, PrintTask* task, uint32_t dataType) {
    plugin::CheckOnMainThread(kTag, "CNEXMsgReceiver::AddPrintMsg");
    if (!task) return E_FAIL;
    const std::unique_ptr<FileMessageContent> record = MakePrintMsg(din, *task, dataType);
    CComPtr<IMVData> bag = BagOf(record.get());
    if (!bag) return E_FAIL;
    SaveDeviceMsg(bag);
    // Data type 2 fills the print pair and every other value the send pair; type 1, for example,
    // sets dwSendTime and dwSendRand. The references are written before the announcement, so
    // subscribers run with the task already filled. The record is not null here, since BagOf would
    // have given no bag.
    uint32_t& time = dataType == 2 ? task->dwPrintTime : task->dwSendTime;
    uint32_t& rand = dataType == 2 ? task->dwPrintRand : task->dwSendRand;
    time = record->dwTime;
    rand = record->dwRand;
    AnnounceOrQueue(bag);
    return S_OK;
}

// Looks up the one stored message to rewrite its state, and tells the subscribers whether or not
// the lookup was accepted. They get the new values directly and must not assume that the stored
// record has changed by then.
HRESULT CNEXMsgReceiver::OnUpdatePrintMsg(uint64_t din, uint64_t msgId, uint32_t status, uint32_t progress) {
    plugin::CheckOnMainThread(kTag, "CNEXMsgReceiver::OnUpdatePrintMsg");
    CComPtr<IHistoryAnswerSink> answer =
        MakeAnswer(m_weak.GetWeakPtr(), [status, progress](CNEXMsgReceiver& self, int32_t code, IMVData* data) {
            return self.ApplyPrintUpdate(code, data, status, progress);
        });
    if (!QueryDeviceHistory(din, msgId, 1, 1, answer)) {
        NEX_LOG(2, kTagW, L"OnUpdatePrintMsg: the history did not take the lookup; the stored job is unchanged");
    }
    std::vector<CComPtr<IPrintMsgEvents>> sinks;
    plugin::CollectEventSubscribers(sinks, nullptr, L"OnUpdatePrintMsg");
    for (const CComPtr<IPrintMsgEvents>& sink : sinks) sink->OnUpdatePrintMsg(din, msgId, status, progress);
    return S_OK;
}

// Completes the lookup begun by OnUpdatePrintMsg. It needs a nonempty pack list as well as the bag
// list, and takes the first bag, as only one message was asked for.
HRESULT CNEXMsgReceiver::ApplyPrintUpdate(int32_t code, IMVData* data, uint32_t status, uint32_t progress) {
    if (code != IHistoryAnswerSink::kMessages || !data) return E_FAIL;
    CComPtr<IMVArray> packs, bags;
    if (FAILED(data->GetArray("pMsgPackList", &packs)) || FAILED(data->GetArray("pDataInfoList", &bags)) ||
        !packs || !bags || !packs->GetCount()) {
        return E_FAIL;
    }
    CComPtr<IMVData> msg;
    if (FAILED(bags->GetItem(0, &msg)) || !msg) return E_FAIL;
    // Status and progress are written to file messages only; a record of another type is saved
    // again with these fields untouched.
    if (GetMsgType(msg) == kMsgTypeFile) {
        msg->SetInt(kKeyStatus, static_cast<int32_t>(status));
        msg->SetInt(kKeyProgress, static_cast<int32_t>(progress));
    }
    msg->SetBool(kKeyReplace, true);
    SaveDeviceMsg(msg);
    return S_OK;
}

}  // namespace devicewnd
