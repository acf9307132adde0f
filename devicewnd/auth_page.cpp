/*
 * Shows the accounts bound to one device and lets the user add or remove them. CreatePage builds
 * the elements and subscribes to setting events; OnTabShow asks the service for the users, and
 * OnFetchBindlistResult turns the answer into m_vecMembers and resets the list, which then has
 * OnListCellEvent create and fill its cells. A row number is an index into m_vecMembers, while
 * m_mapCells finds a cell's control by the cell's identity. Adding and removing never edit the
 * vector: they send SetBindlist, and its success fetches the users again.
 */
#include "devicewnd/auth_page.h"

#include <algorithm>

#include "devicewnd/element_helpers.h"
#include "platform/host/contact_list_interfaces.h"
#include "platform/host/contact_names.h"
#include "platform/host/host_identity.h"
#include "plugin/device_list_provider.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/plugin_helpers.h"
#include "plugin/plugin_log.h"

namespace devicewnd {
namespace {

constexpr char kTag[] = "CNEXAuthPage";
constexpr wchar_t kTagW[] = L"CNEXAuthPage";
constexpr uint32_t kStateShown = 5;
constexpr uint32_t kEventClick = 4099;
constexpr uint32_t kEventHotItem = 1160;
constexpr uint32_t kCellCreate = 16;
constexpr uint32_t kCellFill = 8;
constexpr uint32_t kContactRecordFlags = 32;
constexpr uint32_t kConfirmStyle = 65;
constexpr uint32_t kFailedBoxStyle = 64;
constexpr int32_t kIdOk = 1;
constexpr uint32_t kColorWaiting = 0xFF999999, kColorNormal = 0xFF000000;
// Values of is_din_admin. Their numbers are not the order on screen, which is owner, members,
// invited.
constexpr uint32_t kOwner = 1, kMember = 0, kInvited = 2;

struct Column {
    const wchar_t* cellTemplate;
    const wchar_t* name;
    int32_t width;
    const wchar_t* control;
};
// The order is the column index that OnListCellEvent branches on, so kDeleteColumn has to stay the
// index of the DelAuthCtrl entry.
constexpr Column kColumns[] = {{L"NEX.xml|ProfileCtrlFrame", L"a", 200, L"ProfileCtrl"},
                               {L"NEX.xml|SexCtrlFrame", L"b", 200, L"OwnerIconCtrl"},
                               {L"NEX.xml|TipsCtrlFrame", L"c", 200, L"TipsCtrl"},
                               {L"NEX.xml|DeleteCtrlFrame", L"d", 100, L"DelAuthCtrl"}};
constexpr uint32_t kDeleteColumn = 3;

void Report(uint64_t din, uint32_t operation) { plugin::ReportDeviceEvent(din, operation, 0, CMVBSTR()); }

CComPtr<INEXSettingService> SettingService() {
    CComPtr<INEXSettingService> service;
    plugin::GetDeviceDataService(service);
    return service;
}

std::wstring MembersText(uint32_t count) {
    std::wstring text = plugin::LoadPluginText(L"IDS_NEX_AUTH_MEMBERS");
    plugin::ReplaceAll(text, L"$COUNT$", std::to_wstring(count));
    return text;
}

const std::wstring& ShownName(const CNEXAuthPage::AuthMember& member) {
    return member.bstrRealname.empty() ? member.bstrNickname : member.bstrRealname;
}

}  // namespace

CNEXAuthPage::CNEXAuthPage() = default;

CNEXAuthPage::~CNEXAuthPage() {
    ClosePage();
    m_buddySink.Detach();
    m_cellSink.Detach();
    m_settingSink.Detach();
}

HRESULT CNEXAuthPage::CreatePage(uint64_t din, IRDElement* parent, IRDElement** out) {
    plugin::CheckOnMainThread(kTag, "CreatePage");
    if (!out) return E_POINTER;
    *out = nullptr;
    // A later call skips the building, so its din and parent have no effect; it returns the same
    // page with one more reference for the caller.
    if (!m_page) {
        m_u64Din = din;
        const uint64_t self = Util::Contact::GetSelfUin();
        // ~0u stands for no known account, and ShowDeviceInfo then leaves the owner line empty.
        m_dwOwnerUin = self ? static_cast<uint32_t>(self) : ~0u;
        CMVStringW path;
        MakeXtmlPath(path);
        const std::wstring full = path.str() + L"NEX.xml|PageAuth";
        if (FAILED(CreateElementFromXtml(full.c_str(), m_page, parent))) {
            NEX_LOG(2, kTagW, L"no page from %ls", full.c_str());
            return E_FAIL;
        }
        using Short = ElementEventRouter::ShortHandler;
        if (FindChildElement(m_page, L"DeviceInfoFrame", m_deviceInfoFrame)) {
            FindChildElement(m_deviceInfoFrame, L"DeviceImage", m_deviceImage);
            FindChildElement(m_deviceInfoFrame, L"DeviceName", m_deviceName);
            FindChildElement(m_deviceInfoFrame, L"DeviceId", m_deviceId);
            FindChildElement(m_deviceInfoFrame, L"DeviceOwner", m_deviceOwner);
        }
        if (FindChildElement(m_page, L"AuthTitleFrame", m_authTitleFrame)) {
            FindChildElement(m_authTitleFrame, L"AuthMembersText", m_membersText);
            if (FindChildElement(m_authTitleFrame, L"AddAuthMemberBtn", m_addButton)) {
                m_router.Register(m_addButton, kEventClick,
                                  Short([this](IMVData*) { return OnAddMemberClick(); }));
                m_addButton->SetAttribute(L"font", L"com.morvane.nex:TitleFont9");
            }
            FindChildElement(m_authTitleFrame, L"AuthMembersTextMemberFull", m_membersFullText);
        }
        if (m_deviceName) m_deviceName->SetAttribute(L"font", L"com.morvane.nex:TitleFont_DeviceName");
        for (IRDElement* e : {m_deviceId.get(), m_deviceOwner.get()}) {
            if (e) e->SetAttribute(L"font", L"com.morvane.nex:TitleFont_DeviceId_DeviceOwner");
        }
        RDRect frame;
        if (FindChildElement(m_page, L"AllMembersFrame", m_allMembersFrame) && CreateRDListView(m_list) &&
            m_list && SUCCEEDED(m_allMembersFrame->AppendChild(m_list)) &&
            SUCCEEDED(m_allMembersFrame->GetRect(&frame))) {
            m_list->SetName(L"AuthMemberList");
            m_list->SetAttribute(L"class", L"com.morvane.nex:AuthMemberListView");
            m_list->SetAttribute(L"size",
                                 (std::to_wstring(frame.cx) + L"," + std::to_wstring(frame.cy)).c_str());
            m_list->SetAttribute(L"anchors", L"TOPLEFT,BOTTOMRIGHT");
            m_cellSink->Bind<0>(&CNEXAuthPage::OnListCellEvent);
            m_list->SetCellSink(m_cellSink.Sink());
            CMVStringW xtml;
            MakeXtmlPath(xtml);
            for (const Column& column : kColumns) {
                m_list->AddColumn((xtml.str() + column.cellTemplate).c_str(), column.name, column.width);
            }
            m_router.Register(m_list, kEventHotItem, Short([this](IMVData* r) { return OnListHotItem(r); }));
        }
        FindChildElement(m_page, L"LoadingErrorFrame", m_loadingErrorFrame);
        FindChildElement(m_page, L"LoadingFrame", m_loadingFrame);
        if (FindChildElement(m_page, L"LoadingErrorRetry", m_loadingErrorRetry)) {
            m_router.Register(m_loadingErrorRetry, kEventClick, Short([this](IMVData*) {
                                  Refresh();
                                  return S_OK;
                              }));
        }
        // Bound before the subscription, so that a result arriving right after it is not missed.
        m_settingSink->Bind<3>(&CNEXAuthPage::OnFetchBindlistResult);
        m_settingSink->Bind<4>(&CNEXAuthPage::OnSetBindlistResult);
        m_bSubscribed =
            plugin::SubscribeHostEvent(IID_OF(INEXSettingEvents), GUID_NULL, nullptr, m_settingSink.Sink());
        m_buddySink->Bind<0>(&CNEXAuthPage::OnBuddySelected);
        m_bListLoaded = false;
        // SetOffline may have been called before there was a button or a list, so the kept state
        // is applied now.
        EnableAdding(!m_bOffline);
    }
    *out = m_page;
    (*out)->AddRef();
    return S_OK;
}

void CNEXAuthPage::OnTabShow(uint32_t state, uint32_t) {
    if (state != kStateShown || !m_page) return;
    Report(m_u64Din, kReportTabShown);
    Refresh();
}

// Can run again from the destructor after an earlier close, so the steps bear repeating: the list
// pointer is tested, clearing twice changes nothing, and the exchange lets the unsubscribing
// happen once. The list loses its sink before the members and cells are cleared, so no cell event
// arrives in between.
void CNEXAuthPage::ClosePage() {
    if (m_list) m_list->SetCellSink(nullptr);
    m_router.Clear();
    m_buddySink->ReleaseHandlers();
    m_cellSink->ReleaseHandlers();
    m_settingSink->ReleaseHandlers();
    m_vecMembers.clear();
    m_mapCells.clear();
    if (std::exchange(m_bSubscribed, false))
        plugin::UnsubscribeHostEvent(IID_OF(INEXSettingEvents), m_settingSink.Sink());
}

void CNEXAuthPage::SetOffline(bool offline) {
    m_bOffline = offline;
    EnableAdding(!offline);
}

void CNEXAuthPage::EnableAdding(bool enabled) {
    if (m_addButton) m_addButton->SetEnabled(enabled);
    if (m_list) m_list->SetEnabled(enabled);
}

// The fetch goes out whenever the service is there, but the loading view is for the first list
// alone; later the old list stays up until the answer comes. m_bListLoaded is read after the
// fetch, so an answer that came within the call is not covered by the loading frame.
void CNEXAuthPage::Refresh() {
    if (CComPtr<INEXSettingService> service = SettingService()) service->FetchDeviceUsers(m_u64Din);
    ShowDeviceInfo();
    if (m_bListLoaded) return;
    ShowState(false, true, false);
    if (m_membersText) m_membersText->SetText(MembersText(0).c_str());
    if (m_addButton) m_addButton->SetEnabled(false);
}

// Callers set exactly one of the three, so the frames replace each other.
void CNEXAuthPage::ShowState(bool list, bool loading, bool error) {
    if (m_allMembersFrame) m_allMembersFrame->SetVisible(list);
    if (m_loadingFrame) m_loadingFrame->SetVisible(loading);
    if (m_loadingErrorFrame) m_loadingErrorFrame->SetVisible(error);
}

void CNEXAuthPage::ShowDeviceInfo() {
    if (m_deviceId) {
        m_deviceId->SetText((plugin::LoadPluginText(L"IDS_NEX_AUTH_DEVICE_ID") +
                             std::to_wstring(static_cast<int64_t>(m_u64Din)))
                                .c_str());
    }
    plugin::DeviceItemPtr item;
    if (plugin::GetDeviceItem(m_u64Din, item) && item) {
        const std::wstring name = item->GetDisplayName();
        if (m_deviceName && !name.empty()) m_deviceName->SetText(name.c_str());
        if (m_deviceImage && !item->m_strIconPath.empty())
            m_deviceImage->SetAttribute(L"image", item->m_strIconPath.c_str());
    }
    if (m_deviceOwner) {
        // The joined text is a temporary that lives to the end of the statement, so the pointer
        // stays valid during SetText.
        m_deviceOwner->SetText(m_dwOwnerUin == ~0u ? L""
                                                   : (plugin::LoadPluginText(L"IDS_NEX_AUTH_OWNER") +
                                                      Util::Contact::GetNickname(m_dwOwnerUin))
                                                         .c_str());
    }
}

HRESULT CNEXAuthPage::OnFetchBindlistResult(BOOL success, uint64_t din, const plugin::ErrorRet&) {
    // Results carry their device id; one for another device, or one before the page exists, is
    // ignored.
    if (din != m_u64Din || !m_page) return S_OK;
    if (success) {
        m_bListLoaded = true;
        ShowMemberList();
    } else if (!m_bListLoaded) {
        // Reached when no list has loaded yet. A later failed fetch changes nothing, so the last
        // list stays on show.
        ShowState(false, false, true);
        if (m_membersText) m_membersText->SetText(MembersText(0).c_str());
        if (m_addButton) m_addButton->SetEnabled(false);
    }
    return S_OK;
}

void CNEXAuthPage::ShowMemberList() {
    ShowState(true, false, false);
    // Provisional: ShowMemberCount at the end turns the button off again when the list is full.
    if (m_addButton) m_addButton->SetEnabled(true);
    BuildMemberList();
    // The members are new objects that no hot event has marked. With the old row kept, an event
    // for that same row would be taken as no change and its delete button would not appear.
    m_nHotRow = -1;
    if (m_list) {
        // Every row is made and filled anew.
        m_list->SetItemCount(0);
        // Cleared between the two counts: the old rows are gone and the new ones have not been
        // made, so no new cell can be matched with an old control.
        m_mapCells.clear();
        m_list->SetItemCount(static_cast<uint32_t>(m_vecMembers.size()));
    }
    ShowDeviceInfo();
    ShowMemberCount();
}

// Sorts while it inserts: the owner goes to the front, a member before the first invited one, an
// invited one to the end. Invited A, member B, owner C and member D, arriving in this order, give
// A; B A; C B A; C B D A. Row 0 is therefore the owner when there is one, which the delete column
// relies on. Users of another type are left out.
void CNEXAuthPage::BuildMemberList() {
    m_vecMembers.clear();
    std::vector<plugin::DeviceUser> users;
    if (CComPtr<INEXSettingService> service = SettingService()) service->GetDeviceUsers(m_u64Din, &users);
    // Holds for the early return below, where the count remains that of the users reported; a full
    // pass replaces it with the size of the vector.
    m_dwMemberCount = static_cast<uint32_t>(users.size());
    for (const plugin::DeviceUser& user : users) {
        auto member = std::make_unique<AuthMember>();
        member->dwUin = user.uin;
        if (CreateRDImage(member->pHeadImage) && member->pHeadImage) {
            member->pHeadImage->LoadFromPath(Util::Contact::GetPublicHeadFile(user.uin).c_str(), 0);
        }
        member->bstrNickname = Util::Contact::GetNickname(user.uin);
        CComPtr<IUnknown> folders;
        CComPtr<IContactInfoService> contacts;
        if (!plugin::GetContactFolderService(folders) || !folders ||
            FAILED(folders.QueryInterface(contacts)) || !contacts) {
            NEX_LOG(2, kTagW, L"no contact folder service: the member list stops at %zu",
                    m_vecMembers.size());
            return;
        }
        CComPtr<IMVData> record;
        if (SUCCEEDED(contacts->GetContactInfo(user.uin, kContactRecordFlags, &record)) && record) {
            member->bstrRealname = Util::Data::GetMVDataStr(record, "cstrRealname").str();
        }
        member->dwMemberType = user.is_din_admin;
        if (user.is_din_admin == kOwner) {
            m_vecMembers.insert(m_vecMembers.begin(), std::move(member));
        } else if (user.is_din_admin == kMember) {
            auto firstInvited = std::find_if(m_vecMembers.begin(), m_vecMembers.end(),
                                             [](const auto& m) { return m->dwMemberType == kInvited; });
            m_vecMembers.insert(firstInvited, std::move(member));
        } else if (user.is_din_admin == kInvited) {
            m_vecMembers.push_back(std::move(member));
        }
    }
    m_dwMemberCount = static_cast<uint32_t>(m_vecMembers.size());
}

void CNEXAuthPage::ShowMemberCount() {
    if (m_membersText) m_membersText->SetText(MembersText(m_dwMemberCount).c_str());
    const bool full = m_dwMemberCount == kMaxMembers;
    if (m_membersFullText) {
        m_membersFullText->SetText(full ? plugin::LoadPluginText(L"IDS_NEX_AUTH_MEMBER_FULL").c_str() : L"");
        m_membersFullText->SetVisible(full);
    }
    if (m_addButton) m_addButton->SetEnabled(!full);
}

// The list sends a create event for a cell and fill events for it after that. Create stores the
// control under the cell's identity; fill looks it up and writes the row's data into it. The row
// check also keeps a late event from reading past a list that has shrunk.
HRESULT CNEXAuthPage::OnListCellEvent(uint32_t code, uint32_t row, uint32_t column, IRDElement* cell) {
    if (row >= m_vecMembers.size() || column >= std::size(kColumns) || !cell) return E_FAIL;
    IUnknown* key = GetElementIdentity(cell);
    if (code == kCellCreate) {
        // Gets one of the two controls, never both; the fill branch tells them apart by which is
        // set. A failed Create returns before the map is touched.
        Cell made;
        CComPtr<IRDElement> element;
        if (column == kDeleteColumn) {
            made.remove = new com::ComObject<AuthListItem>();
            if (FAILED(made.remove->Create(cell)) || FAILED(made.remove->GetElement(&element))) return E_FAIL;
            // The cell raises its delete event on its own element, so that is where the page
            // listens. The event carries the row, so the same handler serves different rows.
            m_router.Register(
                element, AuthListItem::kEventDelete,
                ElementEventRouter::ShortHandler([this](IMVData* r) { return OnDeleteMemberEvent(r); }));
        } else {
            made.member = new com::ComObject<CNEXAuthMemberList>();
            if (FAILED(made.member->Create(cell)) || FAILED(made.member->GetElement(&element))) return E_FAIL;
        }
        element->SetName(kColumns[column].control);
        m_mapCells[key] = std::move(made);
        return S_OK;
    }
    if (code != kCellFill) return S_OK;
    auto it = m_mapCells.find(key);
    if (it == m_mapCells.end()) return S_OK;
    const AuthMember& member = *m_vecMembers[row];
    CMVStringW res;
    MakeResPath(res);
    if (CNEXAuthMemberList* control = it->second.member.get()) {
        control->SetRow(row);
        if (column == 0) {
            control->SetText((ShownName(member) + L"(" + std::to_wstring(member.dwUin) + L")").c_str());
            control->SetImage(member.pHeadImage);
            control->SetTextColor(member.dwMemberType == kInvited ? kColorWaiting : kColorNormal);
        } else if (column == 1) {
            control->SetImagePath(member.dwMemberType == kOwner ? (res.str() + L"Auth\\owner.png").c_str()
                                                                : L"");
        } else {
            control->SetText(member.dwMemberType == kInvited
                                 ? plugin::LoadPluginText(L"IDS_NEX_AUTH_WAITING_FOR_ACCEPT").c_str()
                                 : L"");
            control->SetTextColor(kColorWaiting);
        }
    } else if (AuthListItem* remove = it->second.remove.get()) {
        // The row goes in first, so that a click on the button reports the row on show. Row 0 gets
        // no button, which keeps the owner from being removed.
        remove->SetRow(row);
        remove->SetShowButton(member.bHot && row != 0);
        remove->SetSelected(member.bSelected != 0);
    }
    return S_OK;
}

// From row 2 to row 4, row 2 loses its marks and row 4 gets them; both are redrawn, because the
// cells take bHot and bSelected from the member at a fill. With -1, no row, the old one is cleared
// and mark ignores the new one.
HRESULT CNEXAuthPage::OnListHotItem(IMVData* record) {
    int32_t item = -1;
    if (!record || FAILED(record->GetInt("nItem", &item)) || item == m_nHotRow) return S_OK;
    auto mark = [this](int32_t row, uint32_t on) {
        if (row < 0 || static_cast<size_t>(row) >= m_vecMembers.size()) return;
        m_vecMembers[row]->bHot = on;
        m_vecMembers[row]->bSelected = on;
        if (m_list) m_list->RedrawRow(static_cast<uint32_t>(row));
    };
    mark(m_nHotRow, 0);
    mark(item, 1);
    m_nHotRow = item;
    return S_OK;
}

bool CNEXAuthPage::IsMember(uint32_t uin) const {
    return std::any_of(m_vecMembers.begin(), m_vecMembers.end(),
                       [uin](const auto& m) { return m->dwUin == uin; });
}

HRESULT CNEXAuthPage::OnAddMemberClick() {
    CComPtr<IUnknown> object;
    CComPtr<IRDBuddySelector> selector;
    if (!CreateRDObject(IID_OF(IRDBuddySelector), object) || !object ||
        FAILED(object.QueryInterface(selector)) || !selector) {
        return S_OK;
    }
    CComPtr<IMVData> params;
    CComPtr<IMVArray> invisible;
    Util::Data::CreateMVData(&params);
    Util::Data::CreateMVArray(&invisible);
    if (!params || !invisible) return S_OK;
    for (const auto& member : m_vecMembers) {
        CComPtr<IMVData> entry;
        Util::Data::CreateMVData(&entry);
        if (!entry) continue;
        entry->SetDWord("dwUin", member->dwUin);
        invisible->Append(entry);
    }
    params->SetArray("arrInvisibleMemberList", invisible);
    // This is the limit of the whole list, not the places still free; OnBuddySelected cuts the
    // choice down to those.
    params->SetDWord("nMaxMemberCount", kMaxMembers);
    params->SetStr("strTitle", plugin::LoadPluginText(L"IDS_NEX_AUTH_ADD_MEMBER").c_str());
    params->SetBool("bShowSelNum", false);
    params->SetBool("bLoadRecentCommList", true);
    selector->SetResultSink(m_buddySink.Sink());
    return selector->Show(m_page, 0, params, 1);
}

HRESULT CNEXAuthPage::OnBuddySelected(IMVData* result) {
    if (!result) return E_INVALIDARG;
    CComPtr<IMVArray> chosen;
    if (FAILED(result->GetArray("0", &chosen)) || !chosen) return S_OK;
    // Only accounts the selector gave, each once, and no more than the list may still hold.
    const size_t room = kMaxMembers > m_vecMembers.size() ? kMaxMembers - m_vecMembers.size() : 0;
    // room is 0, not a wrapped huge number, when the list is at or over the limit. With 3 places
    // free and 5 new accounts, the first 3 in the selector's order are kept and the other 2 are
    // logged.
    std::vector<uint32_t> kept;
    for (uint32_t i = 0; i < chosen->GetCount(); ++i) {
        CComPtr<IMVData> entry;
        uint32_t uin = 0;
        if (FAILED(chosen->GetItem(i, &entry)) || !entry || FAILED(entry->GetDWord("dwUin", &uin)) ||
            uin == 0)
            continue;
        // Tested before the room, so a repeated or known account is not logged as left out.
        if (IsMember(uin) || std::find(kept.begin(), kept.end(), uin) != kept.end()) continue;
        if (kept.size() == room) {
            NEX_LOG(2, kTagW, L"device %llu: account %u left out, the member list is full",
                    static_cast<unsigned long long>(m_u64Din), uin);
            continue;
        }
        kept.push_back(uin);
    }
    CComPtr<INEXSettingService> service = SettingService();
    if (kept.empty() || !service) return S_OK;
    std::vector<std::wstring> batch;
    for (size_t i = 0; i < kept.size(); ++i) {
        batch.push_back(std::to_wstring(kept[i]));
        // Sends when the batch is full or the last account is in it: 2 * kBatch + 1 accounts make
        // three requests, the last with one. A count that divides evenly leaves no empty request.
        if (batch.size() == kBatch || i + 1 == kept.size()) {
            service->SetBindlist(m_u64Din, batch, {}, 0, L"", 0, L"", L"");
            batch.clear();
        }
    }
    for (size_t i = 0; i < kept.size(); ++i) Report(m_u64Din, kReportAdded);
    return S_OK;
}

HRESULT CNEXAuthPage::OnDeleteMemberEvent(IMVData* record) {
    uint32_t subEvent = 0, row = 0;
    // Row 0 is refused here as well as in the cell, and a row past the end may come from a list
    // since replaced.
    if (!record || FAILED(record->GetDWord("dwSubEventId", &subEvent)) || subEvent != 1 ||
        FAILED(record->GetDWord("dwRowNumber", &row)) || row >= m_vecMembers.size() || row == 0) {
        return S_OK;
    }
    const AuthMember& member = *m_vecMembers[row];
    // Copied before the dialog: while it is open a fetch result can rebuild m_vecMembers and
    // destroy this member, so nothing after DoModal uses the reference.
    const uint32_t uin = member.dwUin;
    std::wstring text = plugin::LoadPluginText(L"IDS_NEX_AUTH_UNBIND_DEVICE_BUDDY");
    plugin::ReplaceAll(text, L"$BUDDYNAME$", ShownName(member));
    plugin::ReplaceAll(text, L"$BUDDYUIN$", std::to_wstring(uin));
    CComPtr<IRDConfirmBox> box;
    if (!CreateRDConfirmBox(box) || !box) return S_OK;
    box->SetTitle(plugin::LoadPluginText(L"IDS_NEX_AUTH_MSGBOX_TITLE_TIPS").c_str());
    box->SetText(text.c_str());
    box->SetStyle(kConfirmStyle);
    // 0 is not kIdOk, so a box that gives no answer removes nobody.
    int32_t answer = 0;
    box->DoModal(m_page, &answer);
    CComPtr<INEXSettingService> service = SettingService();
    if (answer != kIdOk || !service) return S_OK;
    // The two lists are the accounts to add, here none, and the accounts to remove.
    service->SetBindlist(m_u64Din, {}, {std::to_wstring(uin)}, 0, L"", 0, L"", L"");
    Report(m_u64Din, kReportRemoved);
    return S_OK;
}

HRESULT CNEXAuthPage::OnSetBindlistResult(BOOL success, uint64_t din, const plugin::ErrorRet& error) {
    if (din != m_u64Din || !m_page) return S_OK;
    if (success) {
        // The list on show changes when this fetch answers; several batches that succeed lead to
        // as many fetches.
        if (CComPtr<INEXSettingService> service = SettingService()) service->FetchDeviceUsers(m_u64Din);
        return S_OK;
    }
    std::wstring text;
    // The limit has a text of its own, without the reason and the code that the general text takes
    // in.
    if (error.code == static_cast<int32_t>(kCodeLimited)) {
        text = plugin::LoadPluginText(L"IDS_NEX_AUTH_OP_FAILED_LIMITED");
    } else {
        text = plugin::LoadPluginText(L"IDS_NEX_AUTH_OP_FAILED");
        plugin::ReplaceAll(text, L"$REASON$", error.msg);
        plugin::ReplaceAll(text, L"$ERRORCODE$", std::to_wstring(error.code));
    }
    ShowOpFailed(text);
    return S_OK;
}

void CNEXAuthPage::ShowOpFailed(const std::wstring& text) {
    CComPtr<IRDMessageBox> box;
    if (!CreateRDMessageBox(box) || !box) return;
    box->SetTitle(plugin::LoadPluginText(L"IDS_NEX_AUTH_MSGBOX_TITLE_TIPS").c_str());
    box->SetText(text.c_str());
    box->SetStyle(kFailedBoxStyle);
    int32_t answer = 0;
    box->DoModal(m_page, &answer);
}

}  // namespace devicewnd
