// The interfaces between the host's contact list and a plug-in that adds a folder to it: the
// folder, its rule and its element factory that the plug-in hands out, the list view and list item
// the host hands in, the events and queries the host raises about entries, and the host's folder
// listeners and contact-information service. Operations are in the host's slot order; operations
// whose meaning only the host knows keep their place under the name of their slot.
// Every call runs on the host's main loop.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

struct IMVData;

namespace contactlist {
inline constexpr uint8_t kInvalidFolderId = 255;
// The plug-in's device folder.
inline constexpr uint8_t kDeviceFolderId = kInvalidFolderId - 27;
inline constexpr uint16_t kOnline = 10;
inline constexpr uint16_t kOffline = 20;
// List item messages the host passes to the entry's owner.
inline constexpr uint32_t kItemMessageHover = 0x1000D;
inline constexpr uint32_t kItemMessageTooltip = 0x10011;
// The list element's event that asks the owners of its folders to refresh.
inline constexpr uint32_t kListRefreshEvent = 101;
}  // namespace contactlist

// One member of a folder as the host sorts and draws it.
struct ContactMemberRecord {
    uint32_t dwUin = 0;
    uint32_t bUnread = 0;
};

struct IContactFolder : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{F0ABA498-2749-406E-B122-56387D4951EB}");
    virtual HRESULT Slot1(uint32_t* out) = 0;
    virtual HRESULT Slot2(uint32_t a, uint32_t b) = 0;
    virtual HRESULT Slot3(uint32_t a, uint32_t b, uint32_t c) = 0;
    virtual HRESULT Slot4(uint32_t a, uint32_t b, uint32_t c) = 0;
    virtual HRESULT GetFolderId(uint8_t* id) = 0;
    virtual HRESULT SetPosition(int32_t position) = 0;
    virtual HRESULT GetPosition(int32_t* position) = 0;
    virtual HRESULT Slot8(uint32_t* out) = 0;
    virtual HRESULT HasMembers(bool* has) = 0;
    virtual HRESULT GetFolderInfo(uint8_t folderId, uint32_t a, BSTR* name, uint32_t* b, uint32_t* c,
                                  uint32_t* d) = 0;
    virtual HRESULT GetFolderName(uint8_t folderId, BSTR* name) = 0;
    virtual HRESULT FillMembers(uint8_t folderId, uint32_t* count, uint32_t* out) = 0;
    virtual HRESULT GetMember(uint8_t folderId, uint32_t index, uint32_t* uin, uint32_t* found) = 0;
    virtual HRESULT FillOnlineMembers(uint8_t folderId, uint32_t* count, uint32_t* out) = 0;
    virtual HRESULT GetOnlineMember(uint8_t folderId, uint32_t index, uint32_t* uin, uint32_t* found) = 0;
    virtual HRESULT GetFolderIdOfUin(uint32_t uin, uint8_t* id) = 0;
    virtual HRESULT Slot17(uint32_t a, uint32_t b, uint32_t c, void* d) = 0;
    virtual HRESULT GetPositionOf(uint8_t folderId, int32_t* position) = 0;
    virtual HRESULT UpdateMemberRecord(ContactMemberRecord* record, uint32_t* found) = 0;
};

struct IContactFolderRule : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{5687D5B3-600D-4A2F-8FD5-8991675DAA3A}");
    virtual HRESULT GetRule(uint8_t folderId, uint32_t a, uint32_t* rule) = 0;
};

struct IContactElementFactory : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{E8AEACC0-5EDA-448C-BCDE-52E0F663FC9D}");
    virtual HRESULT Slot1(uint32_t a, uint32_t* out) = 0;
    virtual HRESULT CreateItemElement(uint32_t a, uint32_t uin, IUnknown** element) = 0;
    virtual HRESULT Slot3(uint32_t a, uint32_t b, uint32_t* out) = 0;
};

// The host's list item of one contact: its number, two texts, its content element (the head) and
// one setting the host defines.
struct IContactListItem : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{42AC8177-713B-4155-9F72-4556FE88A3DF}");
    // The same item as the list element that shows tooltips.
    static constexpr GUID kIid2 = com::MakeGuid("{50D97B18-A503-4852-A959-D84735A42E81}");
    virtual HRESULT GetUin(uint32_t* uin) = 0;
    virtual HRESULT SetFirstText(const wchar_t* text) = 0;
    virtual HRESULT GetFirstText(BSTR* text) = 0;
    virtual HRESULT SetSecondText(const wchar_t* text) = 0;
    virtual HRESULT GetSecondText(BSTR* text) = 0;
    virtual HRESULT GetContentElement(IUnknown** element) = 0;
    virtual HRESULT SetContentElement(IUnknown* element) = 0;
    virtual HRESULT SetHostSetting(uint32_t value) = 0;
    // Set by the host when it places the item for a contact.
    virtual HRESULT SetUin(uint32_t uin) = 0;
};

// The contact list's view: the list element of a folder by the folder's position.
struct IContactListView : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{1E4B8C2A-77D3-4F09-9B6E-3D2A5C1F8E40}");
    virtual HRESULT GetListElement(int32_t position, IUnknown** element) = 0;
};

// The plug-in object that adds folders: the host hands it the view and asks it for its folder.
struct IContactListContentExtension : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{4124305F-B3FA-4C6D-8289-F47F7C41CA62}");
    virtual HRESULT SetContactListView(IContactListView* view) = 0;
    virtual HRESULT GetDeviceFolder(IContactFolder** folder) = 0;
};

// The host's head element of a contact: the picture with its offline look and two tag pictures.
// Created by the host's framework; a wrapper may answer it for the element it wraps.
struct IHostHeadElement : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{F92CF9E1-B63D-40DC-A4A9-073599FB02A4}");
    // Placing the element under its parent.
    virtual HRESULT Create(uint32_t a, uint32_t b) = 0;
    // The item that holds the element as its content; null when none does.
    virtual HRESULT SetParentItem(IUnknown* item) = 0;
    virtual HRESULT GetParentItem(IUnknown** item) = 0;
    // A setting of the host's own (a head size class); kept without effect.
    virtual HRESULT SetHeadOption(uint32_t value) = 0;
    virtual HRESULT SetImage(const wchar_t* path) = 0;
    virtual HRESULT GetImage(BSTR* path) = 0;
    virtual HRESULT SetOfflineLook(uint32_t offline) = 0;
    virtual HRESULT GetOfflineLook(uint32_t* offline) = 0;
    // `which` 0: the status tag, 1: the visibility tag.
    virtual HRESULT SetTagPictures(uint32_t which, const wchar_t* big, const wchar_t* small) = 0;
    virtual HRESULT GetTagPictures(uint32_t which, BSTR* big, BSTR* small) = 0;
    virtual HRESULT SetSize(int32_t cx, int32_t cy) = 0;
    virtual HRESULT GetSize(int32_t* cx, int32_t* cy) = 0;
    virtual HRESULT Redraw() = 0;
    virtual uint32_t GetRedrawCount() = 0;
};

// The contact head the contact list asks the host for ({76886C4D} by class): a head element with
// the contact's status.
struct IContactHeadElement : IHostHeadElement {
    static constexpr GUID kIid = com::MakeGuid("{76886C4D-BAD0-4AF3-B520-49F40FA1E182}");
    virtual HRESULT UpdateData(IMVData* data) = 0;
    virtual HRESULT RefreshHead() = 0;
    virtual HRESULT get_uin(uint32_t* uin) = 0;
    virtual HRESULT ApplyStatus() = 0;
    virtual HRESULT SetHeadFile(uint32_t flag, uint8_t headIndex) = 0;
    virtual HRESULT put_status(uint16_t status) = 0;
    virtual HRESULT put_visibleTag(bool on) = 0;
    virtual HRESULT put_invisibleTag(bool on) = 0;
    virtual HRESULT put_preventTag(bool on) = 0;
};

// ---- Events and queries the host raises (the plug-in subscribes sinks of these).

struct IContactListContentProvider : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{B46DB511-3640-4CB8-A0C8-71C27B0EC4AF}");
    virtual HRESULT GetFolderCount(uint32_t* count) = 0;
    virtual HRESULT GetFolder(uint32_t index, IContactFolder** folder) = 0;
    virtual HRESULT GetFolderRule(IContactFolderRule** rule) = 0;
    virtual HRESULT GetElementFactory(IContactElementFactory** factory) = 0;
};

struct IContactMenuEvent : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{D4FC4986-BE04-4759-99AF-8CDBE932BEEB}");
    virtual HRESULT OnContactMenu(uint32_t uin, int32_t x, int32_t y, IUnknown* frame, uint32_t* handled) = 0;
};

struct IContactContentElementEvent : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{2EE1A7D7-D820-448C-A06B-4A719A399928}");
    virtual HRESULT OnContentElement(IUnknown* item, IUnknown** element, uint32_t* handled) = 0;
};

struct IContactHeadFileQuery : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{6D76B848-3A71-4024-9A8D-233347E200AE}");
    virtual HRESULT GetHeadFile(uint32_t uin, BSTR* path, uint32_t* found) = 0;
};

struct IContactListViewEvent : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{5A78D8CC-9383-43CE-AF58-2FF1CBE188EA}");
    virtual HRESULT OnListView(IContactListView* view) = 0;
};

struct IContactItemMessageEvent : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{BA980C72-AC00-44AD-ACB8-ED78283485F5}");
    virtual HRESULT OnItemMessage(uint32_t message, IUnknown* item, IMVData* parameter,
                                  uint32_t* handled) = 0;
};

struct IContactOpenEvent : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{06855159-5356-46DB-9625-9681CDF81562}");
    virtual HRESULT OnOpen(uint32_t uin, uint32_t* handled) = 0;
};

struct IFolderSortEvent : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{17FC826D-C491-4524-A22F-159581A5B20C}");
    virtual HRESULT OnSort(uint8_t folderId, std::vector<ContactMemberRecord>* members,
                           uint32_t* handled) = 0;
};

struct IContactItemRefreshEvent : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{83661D7B-3AA0-44B8-91D2-111C5D4AF964}");
    virtual HRESULT OnItemRefresh(IUnknown* item, uint32_t* handled) = 0;
};

struct IFolderChangedEvent : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{B9746B7E-4EE3-43CB-B568-069DE020A8C8}");
    virtual HRESULT OnFolderChanged(uint16_t folderId, uint32_t value) = 0;
};

// Route handlers of new-message notices; subscribed with a filter {"route", "level"}.
struct INewMsgBehaviorEvent : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{D5362940-C114-4911-8EDF-40884CB33B25}");
    virtual HRESULT OnNewMsgBehavior(BSTR route, IMVData* notice, IMVData* behaviour) = 0;
};

struct IContactStatusQuery : IDispatch {
    static constexpr GUID kIid = com::MakeGuid("{5EDAAA14-FF53-4D81-9F6D-C407AD4C722D}");
    static constexpr GUID kSubId = com::MakeGuid("{CE3E218F-5D39-4EBD-B37C-B616F0360C62}");
    virtual HRESULT QueryStatus(uint32_t a, uint32_t b, IMVData* key, IMVData** answer) = 0;
};

// The account's own status: kind 1, the account, {"wStatus", "wPreviousStatus"}.
struct IIMStatusChangeEvent : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{65FDDA98-1AF6-4A28-BBA4-D6C668F0514E}");
    virtual HRESULT OnIMStatusChange(uint32_t kind, uint64_t uin, IMVData* data) = 0;
};

struct IContactTooltipQuery : IDispatch {
    static constexpr GUID kIid = com::MakeGuid("{3835105B-FD37-4FF9-B728-99AE643146E1}");
    static constexpr GUID kIid2 = com::MakeGuid("{4A6C7BC5-906D-4DD4-81A7-9D2F96CDD8DE}");
    static constexpr GUID kSubId = com::MakeGuid("{AFB59AB4-2AE5-4AB4-A823-1BEE9C678281}");
    virtual HRESULT QueryTooltip(REFGUID subId, uint32_t b, IMVData* key, IMVData** answer) = 0;
};

struct IDeviceUinQuery : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{B69542A2-7FE7-42D9-941A-CBDB0AE151FD}");
    virtual HRESULT GetDeviceUin(const wchar_t* din, uint32_t* uin, uint32_t* found) = 0;
};

struct IDeviceSessionEvent : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{D1416864-BF99-4427-9857-743CC3D10CBA}");
    virtual HRESULT Slot1() = 0;
    virtual HRESULT OnSessionRefresh(const wchar_t* kind, uint32_t b, const wchar_t* id) = 0;
};

struct IServerControlBitsEvent : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{5589695F-7F97-4608-871F-B54A1A946FE0}");
    virtual HRESULT OnControlBits(uint32_t bits) = 0;
};

// Raised once by the extension manager after its start-up, to subscribers handling
// "OnContactListContentExtMgrInit".
struct IContactListExtMgrInitEvent : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{27217410-0E77-4D7B-B3AE-244E4BA5AFB7}");
    virtual HRESULT OnContactListContentExtMgrInit(IUnknown* manager) = 0;
};

// ---- The host's side.

// Listeners of folder membership, subscribers of this id.
struct IContactFolderListener : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{90EA37C9-0461-4465-BB89-4552D71E9F36}");
    virtual HRESULT MoveUinFromOneFolderToAnother(uint8_t folderId, uint32_t uin) = 0;
    virtual HRESULT DelContactFromFolderAndRefresh(uint8_t folderId, uint32_t uin) = 0;
    virtual HRESULT GetFolderIdFromUin(uint32_t uin, uint8_t* folderId) = 0;
};

// The contact-folder service's contact information: {"strNickname", "dwUin", "strCustomHeadFile",
// "cstrRealname"}.
struct IContactInfoService : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{FAD7EE60-0E21-4F1E-A11E-687E4D4F5C0E}");
    virtual HRESULT SetContactInfo(uint32_t uin, IMVData* info) = 0;
    // The contact's record {"strNickname", "cstrRealname"} (empty texts for an account the list
    // does not hold); `flags` are the caller's and ask for nothing more here.
    virtual HRESULT GetContactInfo(uint32_t uin, uint32_t flags, IMVData** info) = 0;
};

// The system notification service: a notice posted on a route goes along the route's handlers;
// a handler passes it on to the next one with OnMsgBehavior.
struct ISysNotifyService : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{ABC5EE50-D991-4EE0-A96B-3512397EDBA1}");
    virtual HRESULT OnMsgBehavior(BSTR route, IMVData* notice, IMVData* behaviour) = 0;
    // `reserved` keeps the callers' shape (0).
    virtual HRESULT PostNotice(BSTR route, IMVData* notice, IMVData* behaviour, uint32_t reserved) = 0;
};

// The host application; Exit asks the host to end its session.
struct IHostApplication : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{C056C694-6219-4366-AF1B-C31C37D280EC}");
    virtual HRESULT Exit(uint32_t code) = 0;
};
