// CNEXSettingPage: the settings tab of a device's main window. It shows and changes the device's
// name (its remark), the camera's picture quality (a data point to the device) and optimisation,
// the folder for camera recordings (through the folder browser), the device's message settings
// (one check button per kind of message, sent whole through the setting service) and the unbinding
// of the device after a confirmation. Stored values come from the "NEX" section of the plug-in's
// configuration, the device list and the setting service's caches; the page rebuilds itself when
// the setting service brings new light-app or message settings of its device, and when a change
// of the message settings was refused (the switches then show what the device has). Host main
// loop only.
#pragma once

#include <cstdint>
#include <string>

#include "devicewnd/element_event_router.h"
#include "platform/com/com_ptr.h"
#include "platform/host/ui/ui_interfaces.h"
#include "plugin/device_setting_service.h"
#include "plugin/event_delegate.h"

namespace devicewnd {

class CNEXSettingPage {
public:
    // Statistics operations of the page.
    static constexpr uint32_t kReportRename = 134239464;
    static constexpr uint32_t kReportUnbind = 134239474;
    static constexpr uint32_t kReportUnbindBoxClosed = 134239487;
    static constexpr uint32_t kReportOptimizeOff = 134239468;
    static constexpr uint32_t kReportOptimizeOn = 134239469;
    // The camera's quality data point and the longest record folder taken.
    static constexpr uint32_t kQualityProperty = 10010000;
    static constexpr size_t kMaxFolderLength = 200;

    CNEXSettingPage();
    ~CNEXSettingPage();
    CNEXSettingPage(const CNEXSettingPage&) = delete;
    CNEXSettingPage& operator=(const CNEXSettingPage&) = delete;

    // The page's element under `parent` (made once), with a reference for the caller.
    HRESULT CreatePage(uint64_t din, IRDElement* parent, IRDElement** out);
    // State 5 (the tab became current) fetches the message settings and rebuilds the controls.
    void OnTabShow(uint32_t state, uint32_t);
    void ClosePage();
    void SetOffline(bool offline);
    void SetCameraRecording(bool recording);

    HRESULT OnLightAppSettingInfoChange(BOOL success, uint32_t productId, uint64_t din);
    HRESULT OnFetchSettingMsgResult(BOOL success, uint64_t din, const plugin::ErrorRet& error);
    HRESULT OnSetSettingMsgResult(BOOL success, uint64_t din, const plugin::DeviceMsgSettings& settings);

private:
    void FindControls();
    void RegisterEvents();
    void EnableControls(bool enabled);
    void Rebuild();
    void BuildMsgConfig(const plugin::DeviceMsgSettings& settings);
    HRESULT OnNameCommit(IMVData* record, bool keyEvent);
    HRESULT OnQualityChange();
    HRESULT OnOptimizeChange();
    HRESULT OnMsgSettingChange();
    HRESULT OnUnbind();
    HRESULT OnSelectPath();
    HRESULT OnOpenPath();

    uint64_t m_u64Din = 0;
    CComPtr<IRDElement> m_page;
    ElementEventRouter m_router{this};
    CComPtr<IRDEdit> m_editName, m_editPath;
    CComPtr<IRDRadioGroup> m_radioQuality, m_radioOptimize;
    CComPtr<IRDContainer> m_msgConfig;
    CComPtr<IRDButton> m_btnUnbind, m_btnSelectPath, m_btnOpenPath;
    CComPtr<IRDElement> m_pathInfo, m_setQuality, m_setMsg, m_setting;
    plugin::EventDelegateHolder<CNEXSettingPage, plugin::SettingEventsForwarder> m_settingSink{this};
    bool m_bSubscribed = false;
    uint32_t m_bRefreshing = 0;
    uint32_t m_bOffline = 0;
    uint64_t m_u64Flags = 0;
    // The framework raises both commit events on Enter; one rename is sent for them.
    std::wstring m_strLastCommitted;
};

}  // namespace devicewnd
