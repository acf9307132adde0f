// CNEXWndMgr: owns every device window of the plug-in, at most one per device id, made of the kind
// the device list gives (or a public window by mode) and shown on the tab asked for. It relays a
// new message to the device's open window (and asks for sound and tray), the account's status
// changes to every window, refreshes a caption after a device operation and closes a device's
// window with a box when its administrator unbinds it. A window that reports its close leaves the
// map at once and is deleted on the next turn of the main loop: it is still inside its own close,
// calling the close event's other subscribers. A public device that has no window is asked for
// over the big-data channel; its answer opens the public camera window only for the device asked.
// Host main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/big_data_fetcher.h"
#include "devicewnd/wnd_mgr_events.h"
#include "platform/host/plugin_context.h"
#include "plugin/event_delegate.h"
#include "plugin/weak_ref.h"
#include "plugin/wnd_mgr_interface.h"

namespace devicewnd {

class CNEXWndMgr : public INEXWndMgr,
                   public com::DispatchImpl<IPluginObject>,
                   public IProvideClassInfo,
                   public IBigDataResultSink,
                   public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{6FE6DABA-80B4-4B48-8FEA-F79F9D6DDBF2}");
    // Makes the window of `kind` for `din`; null when that kind has no window class.
    using WindowFactory = std::function<std::unique_ptr<CNEXWndBase>(uint32_t kind, uint64_t din)>;

    CNEXWndMgr();
    ~CNEXWndMgr() override;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT OpenWindow(uint64_t din, IMVData* tabInfo, uint32_t mode) override;
    HRESULT GetOpenCount(uint32_t* count) override;
    HRESULT IncreaseOpenCount(uint64_t din) override;
    HRESULT DecreaseOpenCount(uint64_t din) override;
    BOOL IsOpenedMoreThanOnce() override;
    uintptr_t GetWindowHandle(uint64_t din) override;
    HRESULT OpenPublicDevice(uint64_t din) override;

    HRESULT Init() override;
    HRESULT Uninit() override;
    HRESULT GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

    HRESULT OnNewMsgBehavior(BSTR route, IMVData* notice, IMVData* behavior);
    HRESULT OnCloseWnd(uint64_t din);
    HRESULT OnDeviceOperationRst(uint64_t din, int32_t operation, int32_t result, uint64_t uin);
    HRESULT OnAdminUnBind(uint64_t din, int32_t type, BSTR message);
    HRESULT OnIMStatusChange(uint32_t kind, uint64_t uin, IMVData* status);
    void OnBigDataResult(bool success, IMVData* reply, BigDataFecher* fetcher) override;

    // Replaces the window classes of the kind table (hosts and tests that bring their own).
    void SetWindowFactory(WindowFactory factory) { m_factory = std::move(factory); }
    CNEXWndBase* FindOrCreateWindow(uint64_t din, bool create, uint32_t mode);
    // Windows closed and waiting for their deletion on the main loop.
    size_t GetClosingCount() const { return m_vecClosing.size(); }
    // Device-information requests waiting for their answer.
    size_t GetPendingInfoCount() const { return m_vecPendingInfo.size(); }

private:
    // Out of the map now, deleted once the current call has unwound.
    void Retire(std::map<uint64_t, std::unique_ptr<CNEXWndBase>>::iterator it);
    void DeleteClosing();
    void OpenFromDeviceInfo(uint64_t askedDin, IMVData* reply);

    struct PendingInfo {
        std::unique_ptr<BigDataFecher> fetcher;
        std::wstring strCallback;
        uint64_t u64Din = 0;  // the device asked for
    };

    std::map<uint64_t, std::unique_ptr<CNEXWndBase>> m_mapWindows;
    plugin::EventDelegateHolder<CNEXWndMgr, NewMsgBehaviorForwarder> m_newMsgSink{this};
    plugin::EventDelegateHolder<CNEXWndMgr, DeviceWndEventsForwarder> m_wndSink{this};
    plugin::EventDelegateHolder<CNEXWndMgr, DeviceEventsForwarder> m_deviceSink{this};
    plugin::EventDelegateHolder<CNEXWndMgr, IMStatusForwarder> m_statusSink{this};
    uint32_t m_dwOpenCount = 0;
    std::vector<PendingInfo> m_vecPendingInfo;
    WindowFactory m_factory;
    std::vector<std::unique_ptr<CNEXWndBase>> m_vecClosing;
    bool m_bDeletePosted = false;
    plugin::WeakRefOwner<CNEXWndMgr> m_weak{this};
};

// The window classes of the kinds; a kind without one (yet) logs and gives null.
std::unique_ptr<CNEXWndBase> CreateWindowOfKind(uint32_t kind, uint64_t din);

}  // namespace devicewnd
