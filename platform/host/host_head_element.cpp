/*
 * Implements the host's head element as a plain property store: setters record values in members,
 * getters hand them back, and nothing here draws or loads a picture. Strings come in as wide
 * pointers, live as std::wstring and leave as BSTRs made by PutText. The class is hidden in the
 * unnamed namespace, so CreateHostHeadElement is the way to get one. The functions after it only
 * build resource paths for head and tag pictures.
 */
#include "platform/host/host_head_element.h"

#include "platform/com/host_object.h"

namespace host {
namespace {

// Allocates a new BSTR, so the caller owns the result and frees it with SysFreeString.
HRESULT PutText(const std::wstring& from, BSTR* to) {
    if (!to) return E_POINTER;
    *to = SysAllocString(from.c_str());
    return S_OK;
}

class HostHeadElement final : public com::HostObject<IHostHeadElement> {
public:
    HRESULT Create(uint32_t, uint32_t) override {
        m_bCreated = true;
        return S_OK;
    }
    HRESULT SetParentItem(IUnknown* item) override {
        m_pParent = item;
        return S_OK;
    }
    HRESULT GetParentItem(IUnknown** item) override {
        if (!item) return E_POINTER;
        *item = m_pParent;
        // The returned pointer carries a reference of its own, which the caller releases; the
        // stored one is not counted.
        if (m_pParent) m_pParent->AddRef();
        return S_OK;
    }
    HRESULT SetHeadOption(uint32_t value) override {
        m_dwOption = value;
        return S_OK;
    }
    HRESULT SetImage(const wchar_t* path) override {
        m_strImage = path ? path : L"";
        return S_OK;
    }
    HRESULT GetImage(BSTR* path) override { return PutText(m_strImage, path); }
    HRESULT SetOfflineLook(uint32_t offline) override {
        m_dwOffline = offline;
        return S_OK;
    }
    HRESULT GetOfflineLook(uint32_t* offline) override {
        if (!offline) return E_POINTER;
        *offline = m_dwOffline;
        return S_OK;
    }
    HRESULT SetTagPictures(uint32_t which, const wchar_t* big, const wchar_t* small) override {
        // Valid values are 0 and 1, the two slots of m_tags; the test comes before the indexing.
        if (which > 1) return E_INVALIDARG;
        m_tags[which] = {big ? big : L"", small ? small : L""};
        return S_OK;
    }
    HRESULT GetTagPictures(uint32_t which, BSTR* big, BSTR* small) override {
        if (which > 1) return E_INVALIDARG;
        if (FAILED(PutText(m_tags[which].first, big))) return E_POINTER;
        return PutText(m_tags[which].second, small);
    }
    HRESULT SetSize(int32_t cx, int32_t cy) override {
        m_cx = cx;
        m_cy = cy;
        return S_OK;
    }
    HRESULT GetSize(int32_t* cx, int32_t* cy) override {
        if (!cx || !cy) return E_POINTER;
        *cx = m_cx;
        *cy = m_cy;
        return S_OK;
    }
    HRESULT Redraw() override {
        ++m_nRedraws;
        return S_OK;
    }
    uint32_t GetRedrawCount() override { return m_nRedraws; }

private:
    bool m_bCreated = false;
    IUnknown* m_pParent = nullptr;  // the item holds the head, not the other way round
    uint32_t m_dwOption = 0;
    std::wstring m_strImage;
    uint32_t m_dwOffline = 0;
    std::pair<std::wstring, std::wstring> m_tags[2];
    int32_t m_cx = 0, m_cy = 0;
    uint32_t m_nRedraws = 0;
};

}  // namespace

HRESULT CreateHostHeadElement(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // The local pointer keeps the head alive across the query; afterwards the reference
    // QueryInterface gave the caller is what holds it.
    CComPtr<HostHeadElement> head(new HostHeadElement);
    return head->QueryInterface(iid, out);
}

}  // namespace host

namespace Util::Contact::Head {
// std::to_wstring takes the uint8_t as a number, not a character: index 5 gives sysres:head\5.png.
std::wstring GetTraditionHeadFile(uint8_t index) {
    return L"sysres:head\\" + std::to_wstring(index) + L".png";
}
std::pair<std::wstring, std::wstring> GetVisibleTagFile() {
    return {L"sysres:tag\\visible_big.png", L"sysres:tag\\visible_small.png"};
}
std::pair<std::wstring, std::wstring> GetInvisibleTagFile() {
    return {L"sysres:tag\\invisible_big.png", L"sysres:tag\\invisible_small.png"};
}
std::wstring GetPreventTagFile() { return L"sysres:tag\\prevent.png"; }
}  // namespace Util::Contact::Head
