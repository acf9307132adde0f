// The device folder of the host's contact list and its two helpers, the three objects the
// contact-list extension manager makes at start-up and hands to the host: MyDevicesFolder (folder
// 228, named by "IDS_NEX_MY_DEVICE"), the folder rule and the contact item element factory. They
// read the device list provider at every call and keep no device data of their own, only the
// folder's position and the member snapshot of its last fill. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/module.h"
#include "platform/host/contact_list_interfaces.h"
#include "platform/host/mv_string.h"

namespace plugin {

class MyDevicesFolder : public IContactFolder, public IProvideClassInfo, public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{18BBA7B0-C475-4D8C-8ACA-3BFF8A2E4F42}");
    MyDevicesFolder();
    ~MyDevicesFolder() override = default;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT Slot1(uint32_t* out) override;
    HRESULT Slot2(uint32_t, uint32_t) override { return E_FAIL; }
    HRESULT Slot3(uint32_t, uint32_t, uint32_t) override { return E_FAIL; }
    HRESULT Slot4(uint32_t, uint32_t, uint32_t) override { return E_FAIL; }
    HRESULT GetFolderId(uint8_t* id) override;
    HRESULT SetPosition(int32_t position) override;
    HRESULT GetPosition(int32_t* position) override;
    HRESULT Slot8(uint32_t* out) override;
    HRESULT HasMembers(bool* has) override;
    HRESULT GetFolderInfo(uint8_t folderId, uint32_t, BSTR* name, uint32_t* b, uint32_t* c,
                          uint32_t* d) override;
    HRESULT GetFolderName(uint8_t folderId, BSTR* name) override;
    HRESULT FillMembers(uint8_t folderId, uint32_t* count, uint32_t* out) override;
    HRESULT GetMember(uint8_t folderId, uint32_t index, uint32_t* uin, uint32_t* found) override;
    HRESULT FillOnlineMembers(uint8_t folderId, uint32_t* count, uint32_t* out) override;
    HRESULT GetOnlineMember(uint8_t folderId, uint32_t index, uint32_t* uin, uint32_t* found) override;
    HRESULT GetFolderIdOfUin(uint32_t uin, uint8_t* id) override;
    HRESULT Slot17(uint32_t, uint32_t, uint32_t, void* d) override { return d ? E_NOTIMPL : E_FAIL; }
    HRESULT GetPositionOf(uint8_t folderId, int32_t* position) override;
    HRESULT UpdateMemberRecord(ContactMemberRecord* record, uint32_t* found) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

private:
    HRESULT Fill(uint8_t folderId, bool onlineOnly, uint32_t* count, uint32_t* out);

    int32_t m_nPosition = -1;
    CMVStringW m_strName;
    std::vector<uint32_t> m_vecMembers;
};

class DeviceFolderRule : public IContactFolderRule, public IProvideClassInfo, public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{2935945C-60C6-4D9E-AE6F-7909AE6229C0}");
    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);
    HRESULT GetRule(uint8_t folderId, uint32_t, uint32_t* rule) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;
};

// The device list item element: the host's list item of a device entry, wrapped; every operation
// goes to the host's item (E_FAIL when it could not be made).
class DeviceListItemElement : public IContactListItem, public IProvideClassInfo, public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{AF29C4AF-052F-4B7B-8335-AEB7B977E7A3}");
    static constexpr GUID kIid = com::MakeGuid("{CD3655A2-DEDC-46F9-8AF5-50205A666378}");
    DeviceListItemElement();
    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);
    HRESULT GetUin(uint32_t* uin) override;
    HRESULT SetFirstText(const wchar_t* text) override;
    HRESULT GetFirstText(BSTR* text) override;
    HRESULT SetSecondText(const wchar_t* text) override;
    HRESULT GetSecondText(BSTR* text) override;
    HRESULT GetContentElement(IUnknown** element) override;
    HRESULT SetContentElement(IUnknown* element) override;
    HRESULT SetHostSetting(uint32_t value) override;
    HRESULT SetUin(uint32_t uin) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

private:
    CComPtr<IContactListItem> m_pItem;
};

// Hands out a device list item element for a device's contact number.
class ContactItemElementFactory : public IContactElementFactory,
                                  public IProvideClassInfo,
                                  public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{BF248B1C-00E8-496C-AEA8-D58C63273AA3}");
    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);
    HRESULT Slot1(uint32_t, uint32_t* out) override;
    HRESULT CreateItemElement(uint32_t, uint32_t uin, IUnknown** element) override;
    HRESULT Slot3(uint32_t, uint32_t, uint32_t* out) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;
};

}  // namespace plugin
