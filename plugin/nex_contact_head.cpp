/*
 * Wraps the host's head element and adds what depends on the device behind it. Plain calls go
 * straight to m_pHead, while the icon and the offline look first need the contact number, which
 * GetOwnerUin finds through the element's parent item; until a list item holds the head, they
 * change nothing. A status is stored and then turned into the offline look, and a refresh looks
 * the device up for its icon. Tag pictures use two slots, 0 filled from UpdateData and 1 shared by
 * the visibility setters.
 */
#include "plugin/nex_contact_head.h"

#include "platform/base/log.h"
#include "platform/host/host_head_element.h"
#include "platform/host/host_identity.h"
#include "platform/host/mv_data.h"
#include "plugin/device_list_provider.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"

namespace plugin {
namespace {

constexpr const char* kTag = "NEXContactHead";
// Where the gate stands, as its exit log names it.
constexpr int kGateLine = 60;
constexpr const char* kSourceFile = "nex_contact_head.cpp";

}  // namespace

NEXContactHead::NEXContactHead() {
    // The result is not checked here: m_pHead stays empty if the host makes no element, and the
    // methods below test for that.
    HostCreateObject(IID_OF(IHostHeadElement), m_pHead);
    if (m_pHead) m_pHead->SetHeadOption(kHeadOption);
}

// IUnknown has to give the same pointer on each request, so it is tied to the IContactHeadElement
// base. The casts matter because the two interface bases sit at different addresses and void*
// would lose the adjustment.
void* NEXContactHead::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == IID_OF(IContactHeadElement) || iid == IID_OF(IHostHeadElement))
        return static_cast<IContactHeadElement*>(this);
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT NEXContactHead::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

HRESULT NEXContactHead::Create(uint32_t a, uint32_t b) {
    CheckOnMainThread(kTag, "Create");
    // Two version parts become one comparable number: 20.27 gives 2027 and is refused, 20.28 gives
    // 2028 and passes, 21.0 gives 2100.
    const auto version = static_cast<uint16_t>(Version::GetMajorVer() * 100 + Version::GetMinorVer());
    if (version < kLowestHostVersion) {
        vxsyslog(VXLOG_WARNING, "callexit", __LINE__, "ForceExit func=%s;lines=%d ", kSourceFile, kGateLine);
        vxsyslog(VXLOG_ERROR, "Check", __LINE__, "%s", "exit for invalid version.1");
        CComPtr<IHostApplication> application;
        // Exit is a request to the host, and the code goes on after it, so the return below is
        // what keeps the wrapped element from being created.
        if (QueryHostService(IHostApplication::kIid, application) && application) application->Exit(0);
        return E_FAIL;
    }
    if (m_pHead) m_pHead->Create(a, b);
    return S_OK;
}

// clang-format off
HRESULT NEXContactHead::SetParentItem(IUnknown* item) { return m_pHead ? m_pHead->SetParentItem(item) : E_FAIL; }
// These forwarders answer E_FAIL when there is no wrapped element.
HRESULT NEXContactHead::GetParentItem(IUnknown** item) { return m_pHead ? m_pHead->GetParentItem(item) : E_FAIL; }
HRESULT NEXContactHead::SetHeadOption(uint32_t value) { return m_pHead ? m_pHead->SetHeadOption(value) : E_FAIL; }
HRESULT NEXContactHead::SetImage(const wchar_t* path) { return m_pHead ? m_pHead->SetImage(path) : E_FAIL; }
HRESULT NEXContactHead::GetImage(BSTR* path) { return m_pHead ? m_pHead->GetImage(path) : E_FAIL; }
HRESULT NEXContactHead::SetOfflineLook(uint32_t offline) { return m_pHead ? m_pHead->SetOfflineLook(offline) : E_FAIL; }
HRESULT NEXContactHead::GetOfflineLook(uint32_t* offline) { return m_pHead ? m_pHead->GetOfflineLook(offline) : E_FAIL; }
HRESULT NEXContactHead::SetTagPictures(uint32_t which, const wchar_t* big, const wchar_t* small) {
    return m_pHead ? m_pHead->SetTagPictures(which, big, small) : E_FAIL;
}
HRESULT NEXContactHead::GetTagPictures(uint32_t which, BSTR* big, BSTR* small) {
    return m_pHead ? m_pHead->GetTagPictures(which, big, small) : E_FAIL;
}
HRESULT NEXContactHead::SetSize(int32_t cx, int32_t cy) { return m_pHead ? m_pHead->SetSize(cx, cy) : E_FAIL; }
HRESULT NEXContactHead::GetSize(int32_t* cx, int32_t* cy) { return m_pHead ? m_pHead->GetSize(cx, cy) : E_FAIL; }
HRESULT NEXContactHead::Redraw() { return m_pHead ? m_pHead->Redraw() : E_FAIL; }
uint32_t NEXContactHead::GetRedrawCount() { return m_pHead ? m_pHead->GetRedrawCount() : 0; }
// clang-format on

HRESULT NEXContactHead::UpdateData(IMVData* data) {
    if (!data) return S_FALSE;
    // The big picture decides: data with only "strSmallTagFile" leaves slot 0 as it was.
    if (data->Has("strBigTagFile") && m_pHead) {
        m_pHead->SetTagPictures(0, Util::Data::GetMVDataStr(data, "strBigTagFile").c_str(),
                                Util::Data::GetMVDataStr(data, "strSmallTagFile").c_str());
    }
    // The wrapped element takes no data of its own.
    return S_OK;
}

HRESULT NEXContactHead::RefreshHead() {
    RefreshHeadImage();
    return S_OK;
}

// Without an owner the result is still S_OK and *uin is left untouched, so a caller should set it
// beforehand to tell the cases apart.
HRESULT NEXContactHead::get_uin(uint32_t* uin) {
    if (!uin) return E_INVALIDARG;
    uint32_t owner = 0;
    if (GetOwnerUin(owner)) *uin = owner;
    return S_OK;
}

HRESULT NEXContactHead::ApplyStatus() {
    ApplyStatusLook();
    return S_OK;
}

HRESULT NEXContactHead::SetHeadFile(uint32_t flag, uint8_t headIndex) {
    if (flag != 0) {
        if (m_pHead) m_pHead->SetImage(Util::Contact::Head::GetTraditionHeadFile(headIndex).c_str());
    } else {
        RefreshHeadImage();
    }
    // Also redraws when RefreshHeadImage returned early for want of an owner or a device.
    if (m_pHead) m_pHead->Redraw();
    return S_OK;
}

HRESULT NEXContactHead::put_status(uint16_t status) {
    uint32_t uin = 0;
    GetOwnerUin(uin);
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "put_status, dwUin[%lu], oldStatus[%lu], newStatus[%lu]",
             static_cast<unsigned long>(uin), static_cast<unsigned long>(m_wStatus),
             static_cast<unsigned long>(status));
    // An unchanged status keeps a look the host set itself; ApplyStatus reapplies the stored one
    // regardless. m_wStatus starts at 0, so a first status of 0 counts as no change.
    if (status != m_wStatus) {
        // Stored before the call, because ApplyStatusLook reads the member.
        m_wStatus = status;
        ApplyStatusLook();
    }
    return S_OK;
}

// The three setters share slot 1, so the latest call wins, and switching one tag off empties the
// slot whichever tag filled it.
HRESULT NEXContactHead::PutVisibilityTag(bool on, const std::wstring& big, const std::wstring& small) {
    if (m_pHead) m_pHead->SetTagPictures(1, on ? big.c_str() : L"", on ? small.c_str() : L"");
    return S_OK;
}

HRESULT NEXContactHead::put_visibleTag(bool on) {
    const auto [big, small] = Util::Contact::Head::GetVisibleTagFile();
    return PutVisibilityTag(on, big, small);
}

HRESULT NEXContactHead::put_invisibleTag(bool on) {
    const auto [big, small] = Util::Contact::Head::GetInvisibleTagFile();
    return PutVisibilityTag(on, big, small);
}

HRESULT NEXContactHead::put_preventTag(bool on) {
    const std::wstring file = Util::Contact::Head::GetPreventTagFile();
    return PutVisibilityTag(on, file, file);
}

// Goes from the wrapped element to its parent and asks that for IContactListItem; a parent of
// another kind counts as no owner.
bool NEXContactHead::GetOwnerUin(uint32_t& uin) {
    CComPtr<IUnknown> parent;
    CComPtr<IContactListItem> item;
    if (!m_pHead || FAILED(m_pHead->GetParentItem(&parent)) || !parent ||
        FAILED(parent.QueryInterface(item)) || !item) {
        return false;
    }
    return SUCCEEDED(item->GetUin(&uin));
}

// The owner's contact number serves as the device id. If no device is found, the present picture
// and size stay.
void NEXContactHead::RefreshHeadImage() {
    uint32_t uin = 0;
    DeviceItemPtr item;
    if (!m_pHead || !GetOwnerUin(uin) || !GetDeviceItemById(uin, item)) return;
    m_pHead->SetSize(kHeadSize, kHeadSize);
    m_pHead->SetImage(item->GetIconPath().c_str());
    m_pHead->Redraw();
}

void NEXContactHead::ApplyStatusLook() {
    uint32_t uin = 0;
    // Any status other than kOnline, the initial 0 included, gives the offline look.
    if (m_pHead && GetOwnerUin(uin)) m_pHead->SetOfflineLook(m_wStatus == contactlist::kOnline ? 0 : 1);
}

}  // namespace plugin
