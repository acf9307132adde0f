/*
 * Keeps a contact list window for the folders and contacts that subscribed folder owners supply.
 * Attach collects the owners' folders, Fill reads each folder's members, DrawEntry gathers what a
 * contact shows into its entry in m_entries, and Redraw turns folders and entries into elements.
 * Nearly every question goes out through Sinks to subscribers of one event interface, and the
 * first that answers usually ends the round. Owners call back through the Services object, whose
 * calls change the same folders and entries. Changes after the first fill go mostly through
 * Invalidate, which gathers them into one Update on the main thread's loop.
 */
#include "platform/host/host_contact_list.h"

#include <algorithm>
#include <atomic>
#include <cwchar>

#include "platform/base/log.h"
#include "platform/com/host_object.h"
#include "platform/host/host_head_element.h"
#include "platform/host/host_identity.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_data.h"
#include "platform/host/string_table.h"
#include "platform/host/ui/rd_api.h"

namespace host {
namespace {

constexpr const char* kTag = "HostContactList";
constexpr GUID kContactFolderService = com::MakeGuid("{F81FCE98-6539-4070-B1EE-7B6BE2ADD1BB}");
// Sizes in the window's units. A row of 52 holds the head of 48 with a margin of 2 above and
// below.
constexpr int32_t kWidth = 240, kHeaderHeight = 20, kRowHeight = 52, kHeadSize = 48;

std::string Narrow(const std::wstring& text) { return Util::Convert::Utf8FromWS(text); }

// A null BSTR counts as empty text; building a std::wstring straight from a null pointer would be
// undefined.
std::wstring Text(BSTR text) { return text ? std::wstring(text) : std::wstring(); }

// The parameter bag of the status and tooltip queries, with the contact under dwUin. The result is
// null when no bag could be made.
CComPtr<IMVData> KeyOf(uint32_t uin) {
    CComPtr<IMVData> key;
    Util::Data::CreateMVData(&key);
    if (key) key->SetDWord("dwUin", uin);
    return key;
}

// What the entry's head shows: its head element's image, else the contact's own head file, else the
// one the head-file query gave.
std::wstring HeadImage(const HostContactList::Entry& e) {
    // An element that fails or gives an empty string falls through to the files. With an empty
    // element image, no customHeadFile and headFile "a.png", the result is "a.png".
    if (e.head) {
        CMVBSTR image;
        if (SUCCEEDED(e.head->GetImage(&image)) && image.Length() != 0) return image.str();
    }
    return e.customHeadFile.empty() ? e.headFile : e.customHeadFile;
}

// Whether the head is drawn in its offline look.
bool HeadLook(const HostContactList::Entry& e) {
    // Without a head element, or when it fails to answer, the contact counts as not offline.
    uint32_t offline = 0;
    return e.head && SUCCEEDED(e.head->GetOfflineLook(&offline)) && offline != 0;
}

// The host's list item of one contact.
class ListItem final : public com::HostObject<IContactListItem> {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        // The interface answers to a second id as well, with the same pointer; the base class
        // deals with the other ids.
        if (iid != IContactListItem::kIid2) return HostObject::QueryInterface(iid, out);
        if (!out) return E_POINTER;
        *out = static_cast<IContactListItem*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT GetUin(uint32_t* uin) override {
        if (!uin) return E_POINTER;
        *uin = m_dwUin;
        return S_OK;
    }
    HRESULT SetFirstText(const wchar_t* text) override { return Put(m_first, text); }
    HRESULT GetFirstText(BSTR* text) override { return Get(m_first, text); }
    HRESULT SetSecondText(const wchar_t* text) override { return Put(m_second, text); }
    HRESULT GetSecondText(BSTR* text) override { return Get(m_second, text); }
    HRESULT GetContentElement(IUnknown** element) override {
        if (!element) return E_POINTER;
        *element = m_content.get();
        // The caller gets its own reference. An item without content gives null and still
        // succeeds.
        if (*element) (*element)->AddRef();
        return S_OK;
    }
    HRESULT SetContentElement(IUnknown* element) override {
        // The old element loses its parent before it is let go, since others may still hold it and
        // it would otherwise go on naming this item.
        SetHeadParent(m_content, nullptr);
        m_content = element;
        SetHeadParent(m_content, this);
        return S_OK;
    }
    // The content element can outlive the item, so its link to the parent is cleared while the
    // item still exists.
    ~ListItem() override { SetHeadParent(m_content, nullptr); }
    HRESULT SetHostSetting(uint32_t value) override {
        m_setting = value;
        return S_OK;
    }
    HRESULT SetUin(uint32_t uin) override {
        m_dwUin = uin;
        return S_OK;
    }

private:
    // A head element's parent is the item that holds it.
    static void SetHeadParent(IUnknown* content, IUnknown* parent) {
        CComPtr<IHostHeadElement> head;
        // Content that is not a head element has no parent to set and is passed over, as is null.
        if (content && SUCCEEDED(content->QueryInterface(IID_OF(IHostHeadElement), head.ppv())) && head) {
            head->SetParentItem(parent);
        }
    }
    static HRESULT Put(std::wstring& to, const wchar_t* text) {
        // Null clears the text, because assigning a null pointer to a std::wstring is undefined.
        to = text ? text : L"";
        return S_OK;
    }
    static HRESULT Get(const std::wstring& from, BSTR* text) {
        if (!text) return E_POINTER;
        *text = SysAllocString(from.c_str());
        return S_OK;
    }
    uint32_t m_dwUin = 0;
    std::wstring m_first, m_second;
    CComPtr<IUnknown> m_content;
    uint32_t m_setting = 0;
};

}  // namespace

// The services the list offers its folder owners, on one object.
class HostContactList::Services final : public IContactInfoService,
                                        public IContactFolderListener,
                                        public IContactListView,
                                        public IHostApplication {
public:
    explicit Services(HostContactList* list) : m_pList(list) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // IUnknown is given through the IContactInfoService base, so that a query for it yields
        // the same pointer whichever interface it starts from. The other interfaces need their own
        // casts, as each base sits at a different address in the object.
        if (iid == IID_OF(IUnknown) || iid == IID_OF(IContactInfoService))
            *out = static_cast<IContactInfoService*>(this);
        if (iid == IID_OF(IContactFolderListener)) *out = static_cast<IContactFolderListener*>(this);
        if (iid == IID_OF(IContactListView)) *out = static_cast<IContactListView*>(this);
        if (iid == IID_OF(IHostApplication)) *out = static_cast<IHostApplication*>(this);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_nRef; }
    ULONG Release() override {
        // The count is taken into a local because the object may be deleted before the return.
        const ULONG left = --m_nRef;
        if (left == 0) delete this;
        return left;
    }
    void Detach() { m_pList = nullptr; }

    HRESULT SetContactInfo(uint32_t uin, IMVData* info) override {
        // Uin 0 is refused, so it never gets an entry by this way.
        if (!m_pList || !info || uin == 0) return E_FAIL;
        // Makes the entry when the contact is not known yet. Information may thus arrive before
        // the contact is in a folder, and Fill or MoveToFolder later finds the same entry.
        Entry& entry = m_pList->m_entries[uin];
        entry.nickname = Util::Data::GetMVDataStr(info, "strNickname").str();
        entry.customHeadFile = Util::Data::GetMVDataStr(info, "strCustomHeadFile").str();
        entry.realName = Util::Data::GetMVDataStr(info, "cstrRealname").str();
        // A shown contact whose information changed is drawn again, as the host's list does.
        if (entry.item) m_pList->DrawEntry(uin);
        return S_OK;
    }
    HRESULT GetContactInfo(uint32_t uin, uint32_t, IMVData** info) override {
        if (!info) return E_POINTER;
        *info = nullptr;
        if (!m_pList || FAILED(Util::Data::CreateMVData(info)) || !*info) return E_FAIL;
        // An unknown contact gives empty names and still S_OK, so success does not show that the
        // contact exists. GetFolderIdFromUin is the call that fails for one.
        auto it = m_pList->m_entries.find(uin);
        (*info)->SetStr("strNickname", it == m_pList->m_entries.end() ? L"" : it->second.nickname.c_str());
        (*info)->SetStr("cstrRealname", it == m_pList->m_entries.end() ? L"" : it->second.realName.c_str());
        return S_OK;
    }
    HRESULT MoveUinFromOneFolderToAnother(uint8_t folderId, uint32_t uin) override {
        if (m_pList) m_pList->MoveToFolder(folderId, uin);
        return m_pList ? S_OK : E_FAIL;
    }
    HRESULT DelContactFromFolderAndRefresh(uint8_t folderId, uint32_t uin) override {
        if (m_pList) m_pList->RemoveFromFolder(folderId, uin);
        return m_pList ? S_OK : E_FAIL;
    }
    HRESULT GetFolderIdFromUin(uint32_t uin, uint8_t* folderId) override {
        if (!m_pList || !folderId) return E_FAIL;
        const auto it = m_pList->m_entries.find(uin);
        if (it == m_pList->m_entries.end()) return E_FAIL;
        *folderId = it->second.folderId;
        return S_OK;
    }
    HRESULT GetListElement(int32_t position, IUnknown** element) override {
        // The position is an index into m_folders, the same number Attach gives a folder through
        // SetPosition. The list element exists only once Redraw has made it; before that the call
        // fails.
        if (!m_pList || !element || position < 0 ||
            static_cast<size_t>(position) >= m_pList->m_folders.size())
            return E_FAIL;
        IRDElement* list = m_pList->m_folders[position].listElement.get();
        if (!list) return E_FAIL;
        list->AddRef();
        *element = list;
        return S_OK;
    }
    HRESULT Exit(uint32_t code) override {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "the host is asked to exit (%u)", code);
        // The request is only counted and logged; the process goes on running. ExitRequests reads
        // the count.
        ++m_nExits;
        return S_OK;
    }

    std::atomic<uint32_t> m_nExits{0};

private:
    std::atomic<ULONG> m_nRef{0};
    HostContactList* m_pList;
};

// Registers the services, object classes, folder listener and raise handlers through which folder
// owners reach the list. The destructor takes each of them back, so a registration added here
// needs its counterpart there.
HostContactList::HostContactList(HostContext* context) : m_context(context), m_services(new Services(this)) {
    m_context->RegisterService(kContactFolderService, static_cast<IContactInfoService*>(m_services.get()));
    m_context->RegisterService(IHostApplication::kIid, static_cast<IHostApplication*>(m_services.get()));
    m_context->RegisterObjectClass(IContactListItem::kIid, [](REFIID iid, void** out) {
        // The smart pointer holds the new item during the query: on success the caller's reference
        // keeps it alive, and on failure the item is freed on return.
        CComPtr<ListItem> item(new ListItem);
        return item->QueryInterface(iid, out);
    });
    m_context->RegisterObjectClass(IHostHeadElement::kIid, CreateHostHeadElement);
    m_context->SubscribeHostEvent(IContactFolderListener::kIid, GUID_NULL, nullptr,
                                  static_cast<IContactFolderListener*>(m_services.get()));
    // The handler captures this, so it must be cleared before the list goes away. It asks for the
    // status at once but leaves sorting and drawing to the posted update.
    m_context->SetRaiseHandler(IContactStatusQuery::kIid, [this](REFGUID, const wchar_t*, IMVData* bag) {
        uint32_t uin = 0;
        if (!bag || FAILED(bag->GetDWord("dwUin", &uin))) return E_INVALIDARG;
        AskStatus(uin);
        if (const auto it = m_entries.find(uin); it != m_entries.end()) {
            // Subscribers may sort by status, so the contact's folder is sorted again as well. A
            // contact without an entry has no folder to sort and only causes a redraw.
            Invalidate(it->second.folderId);
        } else {
            Invalidate();
        }
        return S_OK;
    });
    m_context->SetRaiseHandler(IContactTooltipQuery::kIid, [this](REFGUID, const wchar_t*, IMVData* bag) {
        uint32_t uin = 0;
        if (!bag || FAILED(bag->GetDWord("dwUin", &uin))) return E_INVALIDARG;
        AskTooltip(uin);
        Invalidate();
        return S_OK;
    });
    // The built-in folder has no folder object and no element factory. Fill therefore leaves its
    // members alone, EnsureItem makes no items for it, and Detach keeps it. It takes position 0,
    // so the first folder from a provider gets position 1.
    m_folders.push_back({kFriendsFolder, L"Friends", nullptr, nullptr, nullptr, {}});
}

// The handlers and registrations go first, so that no new call arrives through them. Then the
// services object is cut off, and only after that are the elements destroyed, the folders' lists
// before the window that contains them.
HostContactList::~HostContactList() {
    m_context->SetRaiseHandler(IContactStatusQuery::kIid, nullptr);
    m_context->SetRaiseHandler(IContactTooltipQuery::kIid, nullptr);
    m_context->UnsubscribeHostEvent(IContactFolderListener::kIid,
                                    static_cast<IContactFolderListener*>(m_services.get()));
    m_context->RegisterObjectClass(IHostHeadElement::kIid, nullptr);
    m_context->RegisterObjectClass(IContactListItem::kIid, nullptr);
    m_context->RegisterService(IHostApplication::kIid, nullptr);
    m_context->RegisterService(kContactFolderService, nullptr);
    m_services->Detach();
    for (Folder& folder : m_folders) {
        if (folder.listElement) folder.listElement->Destroy();
    }
    if (m_window) static_cast<IRDElement*>(m_window.get())->Destroy();
}

// Collects the subscribers of one event interface as held references. Callers walk this copy, so a
// subscriber that unsubscribes during a call neither disturbs the loop nor is freed in the middle
// of it.
template <class Sink>
std::vector<CComPtr<Sink>> HostContactList::Sinks(REFGUID subId) const {
    std::vector<CComPtr<Sink>> sinks;
    for (const CComPtr<IUnknown>& unknown : m_context->CollectSinks(IID_OF(Sink), subId, nullptr, nullptr)) {
        CComPtr<Sink> sink;
        if (SUCCEEDED(unknown.QueryInterface(sink)) && sink) sinks.push_back(std::move(sink));
    }
    return sinks;
}

HostContactList::Folder* HostContactList::FindFolder(uint8_t id) {
    for (Folder& folder : m_folders) {
        if (folder.id == id) return &folder;
    }
    return nullptr;
}

// Takes the folders of each content provider, then gives the manager the list's view and fills the
// folders. Returns false, with nothing changed, when the manager lacks the content extension.
bool HostContactList::Attach(IUnknown* manager) {
    CComPtr<IContactListContentExtension> extension;
    if (!manager || FAILED(manager->QueryInterface(IID_OF(IContactListContentExtension), extension.ppv())) ||
        !extension) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "no content extension to attach");
        return false;
    }
    m_manager = extension;
    CComPtr<IContactFolder> deviceFolder;
    m_manager->GetDeviceFolder(&deviceFolder);
    for (const CComPtr<IContactListContentProvider>& provider : Sinks<IContactListContentProvider>()) {
        uint32_t count = 0;
        CComPtr<IContactFolderRule> rule;
        CComPtr<IContactElementFactory> factory;
        provider->GetFolderRule(&rule);
        provider->GetElementFactory(&factory);
        if (FAILED(provider->GetFolderCount(&count))) continue;
        for (uint32_t i = 0; i < count; ++i) {
            CComPtr<IContactFolder> folder;
            uint8_t id = contactlist::kInvalidFolderId;
            uint32_t shown = 0;
            if (FAILED(provider->GetFolder(i, &folder)) || !folder || FAILED(folder->GetFolderId(&id)))
                continue;
            // When the provider has a rule, the folder is taken only if the rule succeeds and says
            // it is shown. Without a rule each folder is taken.
            if (rule && (FAILED(rule->GetRule(id, 0, &shown)) || shown == 0)) continue;
            // Folder ids are unique in m_folders, because FindFolder returns the first match; a
            // second folder with the same id is dropped.
            if (FindFolder(id)) continue;
            CMVBSTR name;
            folder->GetFolderName(id, &name);
            // Must come before the push_back: the size at this moment is the index the folder is
            // about to get, and GetListElement looks it up by that index.
            folder->SetPosition(static_cast<int32_t>(m_folders.size()));
            m_folders.push_back({id, Text(name), folder, factory, nullptr, {}});
        }
    }
    if (deviceFolder && !FindFolder(contactlist::kDeviceFolderId)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "the device folder came without a content provider");
    }
    Redraw();  // makes the list elements the view hands out
    // The view is handed over only after the redraw, since GetListElement fails for a folder that
    // has no list element yet.
    m_manager->SetContactListView(static_cast<IContactListView*>(m_services.get()));
    Refresh();
    return true;
}

// Undoes Attach: folders that came from a provider go together with their contacts' entries and
// list elements, while the built-in folder stays.
void HostContactList::Detach() {
    m_manager.Release();
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (!it->folder) {
            ++it;
            continue;
        }
        for (uint32_t uin : it->members) m_entries.erase(uin);
        if (it->listElement) it->listElement->Destroy();
        it = m_folders.erase(it);
    }
    Redraw();
}

void HostContactList::Refresh() {
    for (Folder& folder : m_folders) Fill(folder);
    Redraw();
}

// Reads the members afresh from the folder's owner and brings the entries into line. The new list
// is complete before the old one is replaced, so the two can be compared.
void HostContactList::Fill(Folder& folder) {
    if (!folder.folder) return;
    bool has = false;
    uint32_t count = 0, flag = 0;
    std::vector<uint32_t> members;
    // FillMembers comes before GetMember because it gives the count the loop runs to. If either
    // call fails or the folder has no members, the list stays empty and the folder's former
    // contacts are dropped.
    if (SUCCEEDED(folder.folder->HasMembers(&has)) && has &&
        SUCCEEDED(folder.folder->FillMembers(folder.id, &count, &flag))) {
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t uin = 0, found = 0;
            if (SUCCEEDED(folder.folder->GetMember(folder.id, i, &uin, &found)) && found)
                members.push_back(uin);
        }
    }
    // Entries of contacts that left are removed and the others keep their item and head. With old
    // members 1, 2, 3 and new members 2, 3, 4, entry 1 is erased and entry 4 is made below.
    for (uint32_t uin : folder.members) {
        if (std::find(members.begin(), members.end(), uin) == members.end()) m_entries.erase(uin);
    }
    folder.members = members;
    for (uint32_t uin : members) {
        m_entries[uin].folderId = folder.id;
        // The item must exist before DrawEntry, which lets subscribers fill it and reads the texts
        // from it.
        EnsureItem(folder, uin);
        DrawEntry(uin);
    }
    Sort(folder);
}

void HostContactList::EnsureItem(Folder& folder, uint32_t uin) {
    Entry& entry = m_entries[uin];
    // An existing item is kept, so a contact that moves to another folder keeps the item of its
    // first one. A folder without a factory gives no item, and the contact is then shown by its
    // nickname.
    if (entry.item || !folder.factory) return;
    CComPtr<IUnknown> element;
    if (SUCCEEDED(folder.factory->CreateItemElement(0, uin, &element)) && element) {
        element.QueryInterface(entry.item);
        if (entry.item) entry.item->SetUin(uin);
    }
}

// Gathers a contact's texts, head, head file, status and tooltip from the subscribers into its
// entry. It draws no elements itself: Redraw puts the entry's values into the window.
void HostContactList::DrawEntry(uint32_t uin) {
    auto it = m_entries.find(uin);
    if (it == m_entries.end()) return;
    Entry& entry = it->second;
    if (entry.item) {
        uint32_t handled = 0;
        for (const auto& sink : Sinks<IContactItemRefreshEvent>()) {
            if (SUCCEEDED(sink->OnItemRefresh(entry.item, &handled)) && handled) break;
        }
        for (const auto& sink : Sinks<IContactContentElementEvent>()) {
            CComPtr<IUnknown> content;
            CComPtr<IContactHeadElement> head;
            handled = 0;
            // A subscriber that fails or does not handle the item passes the turn to the next; the
            // first that handles it ends the round, even if it gave no content.
            if (FAILED(sink->OnContentElement(entry.item, &content, &handled)) || !handled) continue;
            if (content) content.QueryInterface(head);
            // A head the list has not placed yet is created now; one that refuses is not shown.
            if (head && head != entry.head) {
                entry.head.Release();
                if (SUCCEEDED(head->Create(0, 0))) entry.head = head;
            }
            if (entry.head) entry.head->SetHeadFile(0, 0);
            break;
        }
        CMVBSTR first, second;
        // Read after both rounds, so that the entry holds the texts the subscribers have just set.
        entry.item->GetFirstText(&first);
        entry.item->GetSecondText(&second);
        entry.firstText = first.str();
        entry.secondText = second.str();
    }
    for (const auto& sink : Sinks<IContactHeadFileQuery>()) {
        CMVBSTR path;
        uint32_t found = 0;
        if (SUCCEEDED(sink->GetHeadFile(uin, &path, &found)) && found) {
            entry.headFile = path.str();
            break;
        }
    }
    // Asked after the head is in place, because AskStatus passes the status on to it.
    AskStatus(uin);
    AskTooltip(uin);
}

void HostContactList::AskStatus(uint32_t uin) {
    auto it = m_entries.find(uin);
    if (it == m_entries.end()) return;
    for (const auto& sink : Sinks<IContactStatusQuery>(IContactStatusQuery::kSubId)) {
        CComPtr<IMVData> answer;
        // A reply counts only if it carries wStatus; otherwise the next subscriber is asked. The
        // status is kept in the entry and also handed to the head element, which draws it.
        if (SUCCEEDED(sink->QueryStatus(0, 0, KeyOf(uin), &answer)) && answer &&
            SUCCEEDED(answer->GetWord("wStatus", &it->second.status))) {
            if (it->second.head) it->second.head->put_status(it->second.status);
            return;
        }
    }
}

void HostContactList::AskTooltip(uint32_t uin) {
    auto it = m_entries.find(uin);
    if (it == m_entries.end()) return;
    for (const auto& sink : Sinks<IContactTooltipQuery>(IContactTooltipQuery::kSubId)) {
        CComPtr<IMVData> answer;
        // A reply without toolTip is passed over. If nobody answers, the entry keeps the tooltip
        // it had.
        if (SUCCEEDED(sink->QueryTooltip(IContactTooltipQuery::kSubId, 0, KeyOf(uin), &answer)) && answer &&
            answer->Has("toolTip")) {
            it->second.tooltip = Util::Data::GetMVDataStr(answer, "toolTip").str();
            return;
        }
    }
}

// Offers the members to the subscribers as records, and the first that handles the sort decides
// the order. If none does, folder.members stays as it was.
void HostContactList::Sort(Folder& folder) {
    std::vector<ContactMemberRecord> records;
    for (uint32_t uin : folder.members) records.push_back({uin, 0});
    for (const auto& sink : Sinks<IFolderSortEvent>()) {
        uint32_t handled = 0;
        if (SUCCEEDED(sink->OnSort(folder.id, &records, &handled)) && handled) {
            folder.members.clear();
            // The member list is rebuilt from the records, so it holds exactly what the subscriber
            // left in them, in that order.
            for (const ContactMemberRecord& record : records) folder.members.push_back(record.dwUin);
            return;
        }
    }
}

// A contact stands in one folder at a time: it is taken out of the old member list before it joins
// the new one. A move to the same folder therefore puts it at the end once and makes no duplicate,
// until the sort places it.
void HostContactList::MoveToFolder(uint8_t folderId, uint32_t uin) {
    Entry& entry = m_entries[uin];
    if (Folder* from = FindFolder(entry.folderId)) std::erase(from->members, uin);
    entry.folderId = folderId;
    Folder* to = FindFolder(folderId);
    if (!to) return;
    to->members.push_back(uin);
    EnsureItem(*to, uin);
    DrawEntry(uin);
    Invalidate(folderId);
}

void HostContactList::RemoveFromFolder(uint8_t folderId, uint32_t uin) {
    if (Folder* folder = FindFolder(folderId)) std::erase(folder->members, uin);
    // The entry goes only if the contact still belongs to this folder. If contact 7 has moved from
    // folder 1 to folder 2, a later removal from folder 1 leaves its entry alone.
    if (const auto it = m_entries.find(uin); it != m_entries.end() && it->second.folderId == folderId) {
        m_entries.erase(it);
    }
    Invalidate();
}

// Asks for a redraw, and for a sort of the given folder first. Calls made before the loop gets to
// the update share it: requests for folders 2, 5 and 2 lead to one Update that sorts 2 and 5 once
// each and redraws once.
void HostContactList::Invalidate(std::optional<uint8_t> sortFolder) {
    if (sortFolder) m_sortPending.insert(*sortFolder);
    if (m_bUpdatePosted) return;
    Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
    // The task holds only a weak reference, so if the list is gone when it runs, it does nothing.
    std::weak_ptr<HostContactList*> self = m_self;
    m_bUpdatePosted = loop && loop->Post([self] {
        if (const std::shared_ptr<HostContactList*> list = self.lock()) (*list)->Update();
    });
    // Without a loop, or when posting fails, the update happens at once within the call, so the
    // request is not lost.
    if (!m_bUpdatePosted) Update();
}

void HostContactList::Update() {
    // The flag and the pending set are cleared before the sorting. A subscriber that calls back
    // into Invalidate while sorting then starts a new update instead of being swallowed by this
    // one.
    m_bUpdatePosted = false;
    const std::set<uint8_t> pending = std::exchange(m_sortPending, {});
    for (uint8_t id : pending) {
        // A folder may have been removed since the request, in which case its id is skipped.
        if (Folder* folder = FindFolder(id)) Sort(*folder);
    }
    Redraw();
}

std::vector<uint32_t> HostContactList::Members(uint8_t folderId) const {
    for (const Folder& folder : m_folders) {
        if (folder.id == folderId) return folder.members;
    }
    return {};
}

// Offers the opening to each subscriber until one takes it, and returns that one's result. If none
// takes it the result is S_OK, so the caller tells the two cases apart by handled, which is left
// unwritten when there are no subscribers.
HRESULT HostContactList::Open(uint32_t uin, bool* handled) {
    for (const auto& sink : Sinks<IContactOpenEvent>()) {
        uint32_t done = 0;
        const HRESULT hr = sink->OnOpen(uin, &done);
        if (handled) *handled = done != 0;
        if (done) return hr;
    }
    return S_OK;
}

HRESULT HostContactList::ShowMenu(uint32_t uin, bool* handled) {
    HRESULT hr = S_OK;
    for (const auto& sink : Sinks<IContactMenuEvent>()) {
        uint32_t done = 0;
        // Unlike in Open, the result of the last subscriber asked is returned even if it did not
        // take the menu.
        hr = sink->OnContactMenu(uin, 0, 0, m_window.get(), &done);
        if (handled) *handled = done != 0;
        if (done) break;
    }
    return hr;
}

HRESULT HostContactList::PassItemMessage(uint32_t uin, uint32_t message, bool* handled) {
    const auto it = m_entries.find(uin);
    // Only contacts with a list item can take a message, as the subscribers are given the item and
    // not the uin.
    if (it == m_entries.end() || !it->second.item) return E_FAIL;
    CComPtr<IMVData> parameter;
    Util::Data::CreateMVData(&parameter);
    HRESULT hr = S_OK;
    for (const auto& sink : Sinks<IContactItemMessageEvent>()) {
        uint32_t done = 0;
        hr = sink->OnItemMessage(message, it->second.item, parameter, &done);
        if (handled) *handled = done != 0;
        if (done) break;
    }
    return hr;
}

// Raises the event on the folders' own list elements, where the owners listen. That works across
// redraws because Redraw keeps these elements.
void HostContactList::RaiseListEvent(uint32_t eventId) {
    for (const Folder& folder : m_folders) {
        CComPtr<IElementEventSource> source;
        if (folder.listElement &&
            SUCCEEDED(folder.listElement->QueryInterface(IID_OF(IElementEventSource), source.ppv())) &&
            source) {
            source->RaiseEvent(eventId, nullptr);
        }
    }
}

void HostContactList::SetAccountStatus(uint16_t status) {
    // Read before the new status is set, or both values in the event would be the same.
    const uint16_t previous = GetSelfStatus();
    SetSelfStatus(status);
    CComPtr<IMVData> data;
    Util::Data::CreateMVData(&data);
    if (!data) return;
    data->SetWord("wStatus", status);
    data->SetWord("wPreviousStatus", previous);
    for (const auto& sink : Sinks<IIMStatusChangeEvent>())
        sink->OnIMStatusChange(1, Util::Contact::GetSelfUin(), data);
    // The host redraws its list when its own status changes.
    for (const auto& [uin, entry] : m_entries) AskStatus(uin);
    Redraw();
}

void HostContactList::SetControlBit(uint32_t bit, bool on) {
    // Set before the event, which names the bit but not its value: a subscriber that wants the
    // value has to read it and must find the new one.
    SetServerControlBit(bit, on);
    for (const auto& sink : Sinks<IServerControlBitsEvent>()) sink->OnControlBits(bit);
}

void HostContactList::FolderChanged(uint16_t folderId) {
    for (const auto& sink : Sinks<IFolderChangedEvent>()) sink->OnFolderChanged(folderId, 0);
}

uint32_t HostContactList::ExitRequests() const { return m_services->m_nExits; }

// One line for each folder and one for each contact in it. Contact 7 with no first text, nickname
// "Cam", status 10, no tooltip and head "a.png" in the offline look gives: 7 "Cam" status 10
// tooltip "" head a.png grey.
std::string HostContactList::Dump() const {
    std::string out;
    for (const Folder& folder : m_folders) {
        out += "folder " + std::to_string(folder.id) + " \"" + Narrow(folder.name) + "\"\n";
        for (uint32_t uin : folder.members) {
            const auto it = m_entries.find(uin);
            if (it == m_entries.end()) continue;
            const Entry& e = it->second;
            out += "  " + std::to_string(uin) + " \"" +
                   Narrow(e.firstText.empty() ? e.nickname : e.firstText) + "\" status " +
                   std::to_string(e.status) + " tooltip \"" + Narrow(e.tooltip) + "\" head " +
                   Narrow(HeadImage(e)) + (HeadLook(e) ? " grey" : "") + "\n";
        }
    }
    return out;
}

// Makes the window on first use, then builds its content anew from m_folders and m_entries. The
// rows are thrown away and made again, while the folders' list elements are put back in place.
void HostContactList::Redraw() {
    if (!m_window) {
        if (FAILED(Util::RD::CreateObject(IID_OF(IRDWindow), IID_OF(IRDWindow), m_window.ppv())) || !m_window)
            return;
        m_window->SetName(L"ContactList");
        m_window->SetCaption(L"Contacts");
        m_window->ShowWindow(5);
    }
    IRDElement* root = m_window.get();
    // The element a folder owner listens to stays one object across redraws: taken off, not destroyed.
    while (root->GetChildCount() != 0) {
        CComPtr<IRDElement> child;
        root->GetChildAt(0, &child);
        root->RemoveChild(child);
    }
    int32_t y = 0;
    // Makes an element, places it and appends it to the parent. It returns null when the element
    // cannot be made, and the callers check for that where they go on to use it.
    auto add = [](IRDElement* parent, REFCLSID kind, const RDRect& rect, const std::wstring& text) {
        CComPtr<IRDElement> element;
        if (FAILED(Util::RD::CreateObject(kind, IID_OF(IRDElement), element.ppv())) || !element)
            return element;
        element->SetRect(rect);
        if (!text.empty()) element->SetText(text.c_str());
        parent->AppendChild(element);
        return element;
    };
    for (Folder& folder : m_folders) {
        // A folder with 3 members is 20 + 3 × 52 = 176 high, so the next folder starts 176 further
        // down.
        const int32_t height = kHeaderHeight + kRowHeight * static_cast<int32_t>(folder.members.size());
        CComPtr<IRDElement> list = folder.listElement;
        // A list element from an earlier redraw was taken off the window above and is appended
        // again, in the order of m_folders. Its old children, the header text among them, are
        // destroyed and made anew below.
        if (list) {
            list->SetRect({0, y, kWidth, height});
            root->AppendChild(list);
            // From the last row: each row leaves its parent's child list as it goes.
            for (uint32_t n = list->GetChildCount(); n > 0; n = list->GetChildCount()) {
                CComPtr<IRDElement> child;
                list->GetChildAt(n - 1, &child);
                child->Destroy();
            }
        } else if (!(list = add(root, IID_OF(IRDContainer), {0, y, kWidth, height}, L""))) {
            return;
        }
        // Kept in the folder, so that GetListElement can hand it out and the next redraw finds it
        // again.
        folder.listElement = list;
        list->SetName((L"folder" + std::to_wstring(folder.id)).c_str());
        add(list, IID_OF(IRDText), {4, 2, kWidth - 8, kHeaderHeight - 4}, folder.name);
        int32_t row = kHeaderHeight;
        for (uint32_t uin : folder.members) {
            const auto it = m_entries.find(uin);
            if (it == m_entries.end()) continue;
            const Entry& e = it->second;
            CComPtr<IRDElement> line = add(list, IID_OF(IRDContainer), {0, row, kWidth, kRowHeight}, L"");
            if (!line) continue;
            line->SetName(std::to_wstring(uin).c_str());
            CComPtr<IRDElement> head = add(line, IID_OF(IRDPicture), {2, 2, kHeadSize, kHeadSize}, L"");
            if (head) head->SetAttribute(L"image", HeadImage(e).c_str());
            // The texts start at 48 + 6 = 54 and are 240 - 48 - 10 = 182 wide, which ends them at
            // 236, 4 short of the list's edge.
            add(line, IID_OF(IRDText), {kHeadSize + 6, 4, kWidth - kHeadSize - 10, 20},
                e.firstText.empty() ? e.nickname : e.firstText);
            add(line, IID_OF(IRDText), {kHeadSize + 6, 26, kWidth - kHeadSize - 10, 20}, e.tooltip);
            row += kRowHeight;
        }
        y += height;
    }
    root->SetRect({0, 0, kWidth, std::max(y, kHeaderHeight)});
}

}  // namespace host
