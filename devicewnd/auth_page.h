// CNEXAuthPage: the members tab of a device's main window, which the window shows to the device's
// owner only. A header with the device's icon, name, id and owner and the number of members, and
// the list of accounts that may use the device: the owner first, then the members, then the
// invited ones. The owner adds members from the buddy selector (at most as many as the list may
// still hold, in requests of five) and removes one with the delete button of its row after a
// confirmation. Every list and change goes through the device setting service, whose events bring
// the answers. Host main loop only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devicewnd/auth_member_cells.h"
#include "devicewnd/element_event_interfaces.h"
#include "devicewnd/element_event_router.h"
#include "platform/com/com_ptr.h"
#include "platform/host/ui/ui_interfaces.h"
#include "plugin/device_setting_service.h"
#include "plugin/event_delegate.h"

namespace devicewnd {

class CNEXAuthPage {
public:
    static constexpr uint32_t kMaxMembers = 20;
    static constexpr size_t kBatch = 5;
    static constexpr uint32_t kCodeLimited = 1100222;
    // Statistics operations of the page.
    static constexpr uint32_t kReportTabShown = 134239475;
    static constexpr uint32_t kReportAdded = 134239941;
    static constexpr uint32_t kReportRemoved = 134239942;

    struct AuthMember {
        CComPtr<IRDImage> pHeadImage;
        std::wstring bstrNickname;
        std::wstring bstrRealname;
        uint32_t dwUin = 0;
        uint32_t dwMemberType = 0;  // 0 member, 1 owner, 2 invited
        uint32_t bHot = 0;
        uint32_t bSelected = 0;
    };

    CNEXAuthPage();
    ~CNEXAuthPage();
    CNEXAuthPage(const CNEXAuthPage&) = delete;
    CNEXAuthPage& operator=(const CNEXAuthPage&) = delete;

    HRESULT CreatePage(uint64_t din, IRDElement* parent, IRDElement** out);
    // State 5 reports the tab and refreshes; other states do nothing.
    void OnTabShow(uint32_t state, uint32_t);
    void ClosePage();
    void SetOffline(bool offline);

    HRESULT OnBuddySelected(IMVData* result);
    HRESULT OnFetchBindlistResult(BOOL success, uint64_t din, const plugin::ErrorRet& error);
    HRESULT OnSetBindlistResult(BOOL success, uint64_t din, const plugin::ErrorRet& error);
    HRESULT OnListCellEvent(uint32_t code, uint32_t row, uint32_t column, IRDElement* cell);

private:
    struct Cell {
        CComPtr<CNEXAuthMemberList> member;  // columns 0 to 2
        CComPtr<AuthListItem> remove;        // column 3
    };
    void Refresh();
    void ShowDeviceInfo();
    void ShowState(bool list, bool loading, bool error);
    void ShowMemberList();
    void BuildMemberList();
    void ShowMemberCount();
    bool IsMember(uint32_t uin) const;
    HRESULT OnListHotItem(IMVData* record);
    HRESULT OnAddMemberClick();
    HRESULT OnDeleteMemberEvent(IMVData* record);
    void ShowOpFailed(const std::wstring& text);
    void EnableAdding(bool enabled);

    plugin::EventDelegateHolder<CNEXAuthPage, BuddySelectorForwarder> m_buddySink{this};
    ElementEventRouter m_router{this};
    uint64_t m_u64Din = 0;
    uint32_t m_dwOwnerUin = ~0u;
    uint32_t m_dwMemberCount = 0;
    bool m_bListLoaded = false;
    plugin::EventDelegateHolder<CNEXAuthPage, ListCellForwarder> m_cellSink{this};
    CComPtr<IRDElement> m_page, m_deviceInfoFrame, m_authTitleFrame, m_allMembersFrame, m_deviceImage;
    CComPtr<IRDListView> m_list;
    CComPtr<IRDElement> m_addButton, m_deviceName, m_deviceId, m_deviceOwner, m_membersText,
        m_membersFullText;
    CComPtr<IRDElement> m_loadingErrorRetry, m_loadingFrame, m_loadingErrorFrame;
    int32_t m_nHotRow = -1;
    bool m_bOffline = false;
    std::vector<std::unique_ptr<AuthMember>> m_vecMembers;
    plugin::EventDelegateHolder<CNEXAuthPage, plugin::SettingEventsForwarder> m_settingSink{this};
    bool m_bSubscribed = false;
    // The cell controls by the identity of the list's cell container.
    std::map<IUnknown*, Cell> m_mapCells;
};

}  // namespace devicewnd
