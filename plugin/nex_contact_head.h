// NEXContactHead: the head picture of a device entry in the host's contact list. It wraps the
// host's head element (made at construction) and forwards to it what it does not add: the device's
// icon at 48 by 48, greyed while the device is offline, and the host's tag pictures. Its creation
// is where the plug-in refuses a host older than 20.28: it asks the host to exit and creates nothing.
// Main thread only.
#pragma once

#include <cstdint>

#include "platform/com/com_ptr.h"
#include "platform/com/module.h"
#include "platform/host/contact_list_interfaces.h"

namespace plugin {

class NEXContactHead : public IContactHeadElement, public IProvideClassInfo, public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{376DEE66-C244-438B-8832-D5ACA5B13944}");
    static constexpr uint16_t kLowestHostVersion = 2028;  // 20.28
    static constexpr uint32_t kHeadOption = 40;
    static constexpr int32_t kHeadSize = 48;

    NEXContactHead();
    ~NEXContactHead() override = default;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    // The wrapped element's operations; Create passes the version gate first.
    HRESULT Create(uint32_t a, uint32_t b) override;
    HRESULT SetParentItem(IUnknown* item) override;
    HRESULT GetParentItem(IUnknown** item) override;
    HRESULT SetHeadOption(uint32_t value) override;
    HRESULT SetImage(const wchar_t* path) override;
    HRESULT GetImage(BSTR* path) override;
    HRESULT SetOfflineLook(uint32_t offline) override;
    HRESULT GetOfflineLook(uint32_t* offline) override;
    HRESULT SetTagPictures(uint32_t which, const wchar_t* big, const wchar_t* small) override;
    HRESULT GetTagPictures(uint32_t which, BSTR* big, BSTR* small) override;
    HRESULT SetSize(int32_t cx, int32_t cy) override;
    HRESULT GetSize(int32_t* cx, int32_t* cy) override;
    HRESULT Redraw() override;
    uint32_t GetRedrawCount() override;

    HRESULT UpdateData(IMVData* data) override;
    HRESULT RefreshHead() override;
    HRESULT get_uin(uint32_t* uin) override;
    HRESULT ApplyStatus() override;
    HRESULT SetHeadFile(uint32_t flag, uint8_t headIndex) override;
    HRESULT put_status(uint16_t status) override;
    HRESULT put_visibleTag(bool on) override;
    HRESULT put_invisibleTag(bool on) override;
    HRESULT put_preventTag(bool on) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

private:
    // The contact number of the list item holding the element; false when there is none.
    bool GetOwnerUin(uint32_t& uin);
    void RefreshHeadImage();
    void ApplyStatusLook();
    HRESULT PutVisibilityTag(bool on, const std::wstring& big, const std::wstring& small);

    CComPtr<IHostHeadElement> m_pHead;
    uint16_t m_wStatus = 0;
};

}  // namespace plugin
