/*
 * Answers the host's questions about the device folder from the device list provider, looking
 * devices up anew at each call. Listing members takes two steps: a fill call copies the contact
 * numbers into a snapshot and reports how many there are, then the caller fetches them one by one
 * by index. The rule object and the element factory stand beside the folder: the first answers for
 * the folder's id alone, the second makes a wrapper around a host list item for a number the
 * provider knows. Most refusals are a plain E_FAIL, for a foreign folder id, a null output or an
 * unknown device alike.
 */
#include "plugin/my_devices_folder.h"

#include "platform/host/string_table.h"
#include "plugin/device_list_provider.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/plugin_helpers.h"

namespace plugin {
namespace {

constexpr const char* kTag = "MyDevicesFolder";
constexpr uint8_t kFolder = contactlist::kDeviceFolderId;

// For the operations whose answer is a fixed number. A null output gives E_FAIL, not the E_POINTER
// that NoClassInfo uses.
HRESULT Answer(uint32_t* out, uint32_t value) {
    if (!out) return E_FAIL;
    *out = value;
    return S_OK;
}

// Shared by the four classes, none of which has type information. The output is nulled before the
// refusal, so a caller that ignores the result holds no stray pointer.
HRESULT NoClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

}  // namespace

// The name is loaded once and kept for the folder's life; the name queries hand out copies of it.
MyDevicesFolder::MyDevicesFolder()
    : m_strName(MVLoadString(L"IDS_NEX_MY_DEVICE", GetPluginModuleName().c_str())) {}

// Both base interfaces derive from IUnknown, so the cast has to name one of them. IUnknown is
// answered through IContactFolder each time, because COM tells objects apart by comparing that
// pointer. The result is a void pointer, so it must already be adjusted to the interface asked
// for.
void* MyDevicesFolder::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == IID_OF(IContactFolder)) return static_cast<IContactFolder*>(this);
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT MyDevicesFolder::Slot1(uint32_t* out) { return Answer(out, 1); }

HRESULT MyDevicesFolder::GetFolderId(uint8_t* id) {
    if (!id) return E_FAIL;
    *id = kFolder;
    return S_OK;
}

HRESULT MyDevicesFolder::SetPosition(int32_t position) {
    m_nPosition = position;
    return S_OK;
}

HRESULT MyDevicesFolder::GetPosition(int32_t* position) {
    // -1 means that no position has been set, and setting -1 brings that state back.
    if (!position || m_nPosition == -1) return E_FAIL;
    *position = m_nPosition;
    return S_OK;
}

HRESULT MyDevicesFolder::Slot8(uint32_t* out) { return Answer(out, 3); }

HRESULT MyDevicesFolder::HasMembers(bool* has) {
    if (!has) return E_FAIL;
    *has = GetDeviceItemList(nullptr) != 0;
    return S_OK;
}

HRESULT MyDevicesFolder::GetFolderInfo(uint8_t folderId, uint32_t, BSTR* name, uint32_t* b, uint32_t* c,
                                       uint32_t* d) {
    // With no devices the folder gives no information at all, while GetFolderName below still
    // answers.
    if (folderId != kFolder || !name || !b || !c || !d || GetDeviceItemList(nullptr) == 0) return E_FAIL;
    *name = SysAllocString(m_strName.c_str());
    *b = 0;
    *c = 0;
    *d = 1;
    return S_OK;
}

HRESULT MyDevicesFolder::GetFolderName(uint8_t folderId, BSTR* name) {
    if (folderId != kFolder || !name) return E_FAIL;
    *name = SysAllocString(m_strName.c_str());
    return S_OK;
}

// Takes a new snapshot for both fill calls. The arguments are checked before the old one is
// cleared, so a refused call leaves the earlier members in place.
HRESULT MyDevicesFolder::Fill(uint8_t folderId, bool onlineOnly, uint32_t* count, uint32_t* out) {
    CheckOnMainThread(kTag, "Fill");
    if (folderId != kFolder || !count || !out) return E_FAIL;
    m_vecMembers.clear();
    GetDeviceItemUins(m_vecMembers, onlineOnly);
    *count = static_cast<uint32_t>(m_vecMembers.size());
    *out = 1;
    return S_OK;
}

HRESULT MyDevicesFolder::FillMembers(uint8_t folderId, uint32_t* count, uint32_t* out) {
    return Fill(folderId, false, count, out);
}

// There is a single snapshot: this fill replaces the full list, and a full fill replaces this one.
HRESULT MyDevicesFolder::FillOnlineMembers(uint8_t folderId, uint32_t* count, uint32_t* out) {
    return Fill(folderId, true, count, out);
}

// Reads the last snapshot, whichever fill made it. After a fill that reported 2, indexes 0 and 1
// succeed; index 2 gives E_FAIL with `found` at 0 and leaves `uin` untouched.
HRESULT MyDevicesFolder::GetMember(uint8_t folderId, uint32_t index, uint32_t* uin, uint32_t* found) {
    if (folderId != kFolder || !uin || !found) return E_FAIL;
    *found = 0;
    if (index >= m_vecMembers.size()) return E_FAIL;
    *uin = m_vecMembers[index];
    *found = 1;
    return S_OK;
}

// The online members are told apart by the fill, not here, so FillOnlineMembers has to be the last
// fill before this call.
HRESULT MyDevicesFolder::GetOnlineMember(uint8_t folderId, uint32_t index, uint32_t* uin, uint32_t* found) {
    return GetMember(folderId, index, uin, found);
}

// Every device the provider knows belongs to this one folder, so finding the number settles the
// answer.
HRESULT MyDevicesFolder::GetFolderIdOfUin(uint32_t uin, uint8_t* id) {
    DeviceItemPtr item;
    if (!id || !GetDeviceItemById(uin, item)) return E_FAIL;
    *id = kFolder;
    return S_OK;
}

// Unlike GetPosition, this succeeds while no position is set and then hands out -1.
HRESULT MyDevicesFolder::GetPositionOf(uint8_t folderId, int32_t* position) {
    if (folderId != kFolder || !position) return E_FAIL;
    *position = m_nPosition;
    return S_OK;
}

HRESULT MyDevicesFolder::UpdateMemberRecord(ContactMemberRecord* record, uint32_t* found) {
    DeviceItemPtr item;
    if (!record || !found || !GetDeviceItemById(record->dwUin, item)) return E_FAIL;
    *found = 1;
    // The mark is only ever raised. With an unread count of 0 the record keeps the value the
    // caller put there.
    if (GetDeviceUnreadCount(item->m_u64Din) != 0) record->bUnread = 1;
    return S_OK;
}

HRESULT MyDevicesFolder::GetClassInfo(ITypeInfo** info) { return NoClassInfo(info); }

void* DeviceFolderRule::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == IID_OF(IContactFolderRule))
        return static_cast<IContactFolderRule*>(this);
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT DeviceFolderRule::GetRule(uint8_t folderId, uint32_t, uint32_t* rule) {
    // A foreign folder is refused before the output is looked at, and `rule` stays as it was.
    if (folderId != kFolder) return E_FAIL;
    return Answer(rule, 1);
}

HRESULT DeviceFolderRule::GetClassInfo(ITypeInfo** info) { return NoClassInfo(info); }

// If the host cannot make the item, the pointer stays empty and the element still exists; its
// operations then answer E_FAIL.
DeviceListItemElement::DeviceListItemElement() { HostCreateObject(IID_OF(IContactListItem), m_pItem); }

void* DeviceListItemElement::Cast(REFIID iid) {
    // All four ids lead to the wrapper itself; the host's item inside is not handed out here.
    if (iid == IID_OF(IUnknown) || iid == kIid || iid == IID_OF(IContactListItem) || iid == IContactListItem::kIid2)
        return static_cast<IContactListItem*>(this);
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

// clang-format off
HRESULT DeviceListItemElement::GetUin(uint32_t* uin) { return m_pItem ? m_pItem->GetUin(uin) : E_FAIL; }
// Arguments go through unchecked, and the host item's own result comes back as it is.
HRESULT DeviceListItemElement::SetFirstText(const wchar_t* text) { return m_pItem ? m_pItem->SetFirstText(text) : E_FAIL; }
HRESULT DeviceListItemElement::GetFirstText(BSTR* text) { return m_pItem ? m_pItem->GetFirstText(text) : E_FAIL; }
HRESULT DeviceListItemElement::SetSecondText(const wchar_t* text) { return m_pItem ? m_pItem->SetSecondText(text) : E_FAIL; }
HRESULT DeviceListItemElement::GetSecondText(BSTR* text) { return m_pItem ? m_pItem->GetSecondText(text) : E_FAIL; }
HRESULT DeviceListItemElement::GetContentElement(IUnknown** element) { return m_pItem ? m_pItem->GetContentElement(element) : E_FAIL; }
HRESULT DeviceListItemElement::SetContentElement(IUnknown* element) { return m_pItem ? m_pItem->SetContentElement(element) : E_FAIL; }
HRESULT DeviceListItemElement::SetHostSetting(uint32_t value) { return m_pItem ? m_pItem->SetHostSetting(value) : E_FAIL; }
HRESULT DeviceListItemElement::SetUin(uint32_t uin) { return m_pItem ? m_pItem->SetUin(uin) : E_FAIL; }
// clang-format on

HRESULT DeviceListItemElement::GetClassInfo(ITypeInfo** info) { return NoClassInfo(info); }

void* ContactItemElementFactory::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == IID_OF(IContactElementFactory))
        return static_cast<IContactElementFactory*>(this);
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT ContactItemElementFactory::Slot1(uint32_t, uint32_t* out) { return Answer(out, 1); }

HRESULT ContactItemElementFactory::CreateItemElement(uint32_t, uint32_t uin, IUnknown** element) {
    DeviceItemPtr item;
    // The number is only checked against the provider; the new element is not given it here.
    if (!element || !GetDeviceItemById(uin, item)) return E_FAIL;
    *element = nullptr;
    CComPtr<IContactListItem> made;
    com::CreateInstance<DeviceListItemElement>(nullptr, IID_OF(IContactListItem), made.ppv());
    // Detach passes the reference on to the caller, who has to release it. If creation failed, the
    // output stays null although the result is S_OK, so callers must look at the pointer too.
    if (made) *element = made.Detach();
    return S_OK;
}

HRESULT ContactItemElementFactory::Slot3(uint32_t, uint32_t, uint32_t* out) { return Answer(out, 1); }

HRESULT ContactItemElementFactory::GetClassInfo(ITypeInfo** info) { return NoClassInfo(info); }

}  // namespace plugin
