// SessionListProvider: puts the user's devices into the host's recent-session list {C3600B4B}: one
// entry per device with a conversation (key "SmartDeviceMainType"/"SmartDeviceSubType"/the device
// id), showing its name, icon (grey while the device or the account is offline), the newest
// message's preview and time and the unread count, kept in step as messages arrive. The newest
// message comes from the device message service's history; an entry only takes a message newer
// than the one it shows, unless a forced refresh asked again.
// Host main thread only (checked); no lock.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>

#include "platform/host/message_history.h"
#include "platform/host/plugin_context.h"
#include "plugin/event_delegate.h"
#include "plugin/session_list_interface.h"

namespace plugin {

template <class Impl>
struct HistoryAnswerForwarder : IHistoryAnswerSink {
    using Interface = IHistoryAnswerSink;
    using Handlers = std::tuple<HRESULT(int32_t, IMVData*)>;
    HRESULT OnHistoryAnswer(int32_t code, IMVData* data) override {
        return static_cast<Impl*>(this)->template Invoke<0>(code, data);
    }
};

class SessionListProvider : public com::DispatchImpl<ISessionListProvider>,
                            public com::DispatchImpl<IPluginObject>,
                            public IProvideClassInfo,
                            public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{D3ABF64D-7BF2-4A1A-941A-E6BF0B683F88}");

    SessionListProvider();
    ~SessionListProvider() override;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT AddAllDevices(BOOL force) override;
    HRESULT AddOrUpdateDevice(uint64_t din, BOOL force) override;
    HRESULT OnDeviceMessage(uint64_t din, IMVData* msg) override;
    HRESULT SetUnreadCount(uint64_t din, uint32_t count) override;
    HRESULT RemoveDevice(uint64_t din) override;
    BOOL IsDeviceListed(uint64_t din) override;

    // Plug-in object: Init clears an entry the host may keep under the key "SmartDevice".
    HRESULT Init() override;
    HRESULT Uninit() override { return S_OK; }
    HRESULT GetEventSink(REFIID, DWORD, DWORD, IUnknown** sink) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

    HRESULT OnLastMessage(int32_t code, IMVData* result);

private:
    // The entry's bag with its keys and the device's facts; null when the device is not listed.
    CComPtr<IMVData> BuildSessionInfo(uint64_t din);
    // Puts the message's preview, time and the unread count into `info` and hands it to the host.
    HRESULT PutMessage(uint64_t din, IMVData* info, IMVData* msg, uint32_t time);

    std::map<uint64_t, uint32_t> m_mapLastTime;
    EventDelegateHolder<SessionListProvider, HistoryAnswerForwarder> m_history{this};
};

}  // namespace plugin
