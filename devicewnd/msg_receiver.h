// CNEXMsgReceiver: turns the voice, picture/video and text data points of devices into messages,
// stores each in the device's conversation at once and announces it ("OnMsgCome") once the engine
// has logged in; messages that arrive before wait in a queue and are stored again with the
// account's id when the first successful login comes. As the device message service it answers
// history queries, deletes messages, starts and cancels media downloads and adds text and print
// messages to a conversation.
// Host main thread only: data points, engine events and history answers are delivered there.
#pragma once

#include <vector>

#include "devicewnd/device_msg_service.h"
#include "devicewnd/message_media_downloader.h"
#include "platform/host/plugin_context.h"
#include "plugin/engine_interfaces.h"
#include "plugin/event_delegate.h"
#include "plugin/weak_ref.h"

namespace devicewnd {

class CNEXMsgReceiver : public INEXDeviceMsgService,
                        public com::DispatchImpl<IPluginObject>,
                        public IProvideClassInfo,
                        public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{A4EB2B61-D904-4F5E-B27F-6C7D0B1801B9}");

    CNEXMsgReceiver() = default;
    ~CNEXMsgReceiver() override;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT DownloadMsgMedia(IMVData* msg, int32_t channelType, const ByteString& fileKey,
                             const ByteString& fileKey2, uint32_t force, uint64_t* cookie,
                             uint32_t businessId) override;
    HRESULT GetMsgHistory(uint64_t din, uint64_t from, uint32_t count, uint32_t reverse,
                          IHistoryAnswerSink* sink) override;
    HRESULT DeleteMsg(uint64_t din, uint64_t msgId, uint32_t flag) override;
    HRESULT CancelDownload(uint64_t cookie) override;
    HRESULT AddTextMsg(uint64_t din, const wchar_t* text) override;
    HRESULT AddPrintMsg(uint64_t din, PrintTask* task, uint32_t dataType) override;
    HRESULT OnUpdatePrintMsg(uint64_t din, uint64_t msgId, uint32_t status, uint32_t progress) override;

    // Binds the sinks; the data-point sink joins the data-point notification for the message
    // properties only (a registration without a filter hears nothing there).
    HRESULT Init() override;
    HRESULT Uninit() override;
    HRESULT GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

    HRESULT OnDataPointCome(IMVData* inst, BSTR apiName, IMVData* point);
    HRESULT OnEngineLogin(int32_t error);

    // The history's answers to the receiver's own queries.
    HRESULT ApplyPrintUpdate(int32_t code, IMVData* data, uint32_t status, uint32_t progress);
    HRESULT ForwardHistory(int32_t code, IMVData* data, uint32_t reverse, IHistoryAnswerSink* caller);

    size_t GetPendingCount() const { return m_vecPending.size(); }

private:
    void AnnounceOrQueue(IMVData* msg);

    plugin::EventDelegateHolder<CNEXMsgReceiver, plugin::PushEventsForwarder> m_dataPointSink{this};
    MessageMediaDownloader m_downloader;
    plugin::WeakRefOwner<CNEXMsgReceiver> m_weak{this};
    plugin::EventDelegateHolder<CNEXMsgReceiver, plugin::EngineEventsForwarder> m_loginSink{this};
    std::vector<CComPtr<IMVData>> m_vecPending;
    uint32_t m_bLoggedIn = 0;
};

// The filter under which the receiver hears the data points that carry messages.
CComPtr<IMVData> MessagePropertyFilter();

}  // namespace devicewnd
