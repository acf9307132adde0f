// The host's contact list, a stand-in that asks its folder owners as the real list does. It holds
// folders (its own "Friends" and those a content extension adds) and contact entries, and offers
// the services such an owner uses: the contact-folder service with its contact information, the
// folder listener (it subscribes itself), the list item class and the host application's exit. Attach takes the extension manager
// the wiring table started, hands it the view, and fills its folders through GetDeviceFolder and
// the content provider's folder, rule and element factory; every draw of an entry asks the
// item-refresh, content-element, head-file, status and tooltip queries, and the folder is sorted
// through the sort sink. A raised status or tooltip query makes it ask again for that contact.
// It dumps itself as text and draws itself as a window of the UI ground.
// Made and destroyed on the host's thread; every other call on the main loop.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/host/contact_list_interfaces.h"
#include "platform/host/host_context.h"
#include "platform/host/ui/ui_interfaces.h"

namespace host {

class HostContactList {
public:
    static constexpr uint8_t kFriendsFolder = 0;

    struct Entry {
        uint8_t folderId = 0;
        std::wstring nickname;        // contact information
        std::wstring customHeadFile;  // contact information
        std::wstring realName;        // contact information
        std::wstring firstText, secondText;
        std::wstring headFile;  // the head-file query's answer
        uint16_t status = 0;
        std::wstring tooltip;
        CComPtr<IContactHeadElement> head;  // the content-element query's, once created
        CComPtr<IContactListItem> item;
    };

    explicit HostContactList(HostContext* context);
    ~HostContactList();
    HostContactList(const HostContactList&) = delete;
    HostContactList& operator=(const HostContactList&) = delete;

    // Takes `manager` (a content extension) and fills its folders; false when it is none.
    bool Attach(IUnknown* manager);
    // Lets the manager go (before its Uninit) and drops its folders' entries.
    void Detach();
    // Fills every folder again and draws.
    void Refresh();

    // What a user and the account do.
    HRESULT Open(uint32_t uin, bool* handled);
    HRESULT ShowMenu(uint32_t uin, bool* handled);
    HRESULT PassItemMessage(uint32_t uin, uint32_t message, bool* handled);
    void RaiseListEvent(uint32_t eventId);
    void SetAccountStatus(uint16_t status);
    void SetControlBit(uint32_t bit, bool on);
    void FolderChanged(uint16_t folderId);

    const std::map<uint32_t, Entry>& Entries() const { return m_entries; }
    // The members of a folder in the list's order.
    std::vector<uint32_t> Members(uint8_t folderId) const;
    // The host application's exit requests.
    uint32_t ExitRequests() const;
    std::string Dump() const;
    IRDWindow* Window() const { return m_window.get(); }

private:
    class Services;
    struct Folder {
        uint8_t id = 0;
        std::wstring name;
        CComPtr<IContactFolder> folder;  // null for the host's own
        CComPtr<IContactElementFactory> factory;
        CComPtr<IRDElement> listElement;
        std::vector<uint32_t> members;
    };
    Folder* FindFolder(uint8_t id);
    void Fill(Folder& folder);
    void EnsureItem(Folder& folder, uint32_t uin);
    void DrawEntry(uint32_t uin);
    void AskStatus(uint32_t uin);
    void AskTooltip(uint32_t uin);
    void Sort(Folder& folder);
    void Redraw();
    // The plug-in raises its queries and moves entries once per device, many in one turn of the
    // main loop: the folders they touched are sorted and the window drawn once, after that turn.
    void Invalidate(std::optional<uint8_t> sortFolder = std::nullopt);
    void Update();
    template <class Sink>
    std::vector<CComPtr<Sink>> Sinks(REFGUID subId = GUID_NULL) const;
    // Folder listener operations.
    void MoveToFolder(uint8_t folderId, uint32_t uin);
    void RemoveFromFolder(uint8_t folderId, uint32_t uin);

    CComPtr<HostContext> m_context;
    CComPtr<Services> m_services;
    CComPtr<IContactListContentExtension> m_manager;
    std::vector<Folder> m_folders;
    std::map<uint32_t, Entry> m_entries;
    CComPtr<IRDWindow> m_window;
    std::set<uint8_t> m_sortPending;
    bool m_bUpdatePosted = false;
    std::shared_ptr<HostContactList*> m_self = std::make_shared<HostContactList*>(this);
};

}  // namespace host
