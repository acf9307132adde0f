// The cells of the member list: CNEXAuthMemberList, an icon-and-text cell (the profile cell with
// head image and name, the owner-icon cell, the tips cell), and AuthListItem, the delete cell,
// which shows a small icon button while the page marks its row and raises element event 65836
// {"dwSubEventId": 1, "dwRowNumber": row} on its element when the button is clicked. Each builds
// its parts under the list's cell container in Create; the member page keeps them by cell.
// The stand-in list view draws nothing, so what the host's draw event would do (place the icon
// and the text, make or drop the delete button) happens when the value is set. Host main loop only.
#pragma once

#include <cstdint>
#include <string>

#include "devicewnd/element_event_router.h"
#include "platform/com/com_ptr.h"
#include "platform/com/module.h"
#include "platform/host/ui/ui_interfaces.h"

namespace devicewnd {

struct INEXAuthMemberCell : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{8CA02AA6-FD9B-4250-8F3D-9360F5B191B0}");
    virtual HRESULT Create(IRDElement* parent) = 0;
    virtual HRESULT GetElement(IRDElement** element) = 0;
    virtual HRESULT SetSelected(bool selected) = 0;
    virtual HRESULT SetImage(IRDImage* image) = 0;
    // Loads the icon from the file unless the path is the one it shows.
    virtual HRESULT SetImagePath(const wchar_t* path) = 0;
    virtual HRESULT SetText(const wchar_t* text) = 0;
    virtual HRESULT SetTextColor(uint32_t argb) = 0;
    virtual HRESULT SetRow(uint32_t row) = 0;
    virtual HRESULT SetDisabled(bool disabled) = 0;
};

struct INEXAuthListItem : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{2CBD41A8-7F78-44FC-A367-6C5BEA685DEF}");
    virtual HRESULT Create(IRDElement* parent) = 0;
    virtual HRESULT GetElement(IRDElement** element) = 0;
    virtual HRESULT SetDisabled(bool disabled) = 0;
    virtual HRESULT SetShowButton(bool show) = 0;
    virtual HRESULT SetSelected(bool selected) = 0;
    virtual HRESULT SetText(const wchar_t* text) = 0;
    virtual HRESULT SetRow(uint32_t row) = 0;
};

class CNEXAuthMemberList : public INEXAuthMemberCell, public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{4EC6FF69-DAB9-448D-BCB4-ACAEDECC5E0E}");
    // Where the icon and the text go in the cell.
    static constexpr RDRect kIconRect{28, 6, 20, 20};
    static constexpr int32_t kTextLeft = 53, kTextTop = 7, kTextRightGap = 7;

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT Create(IRDElement* parent) override;
    HRESULT GetElement(IRDElement** element) override;
    HRESULT SetSelected(bool selected) override;
    HRESULT SetImage(IRDImage* image) override;
    HRESULT SetImagePath(const wchar_t* path) override;
    HRESULT SetText(const wchar_t* text) override;
    HRESULT SetTextColor(uint32_t argb) override;
    HRESULT SetRow(uint32_t row) override;
    HRESULT SetDisabled(bool disabled) override;

    uint32_t GetRow() const { return m_dwRow; }

private:
    void ShowIcon();

    CComPtr<IRDElement> m_element;
    CComPtr<IRDPicture> m_icon;
    CComPtr<IRDControl> m_text;
    CComPtr<IRDImage> m_image;
    std::wstring m_strImagePath;
    uint32_t m_dwRow = 0;
    bool m_bSelected = false;
    bool m_bDisabled = false;
};

class AuthListItem : public INEXAuthListItem, public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{8B3B945A-5DCF-408F-93C3-4369A03E2775}");
    static constexpr uint32_t kEventDelete = 65836;

    AuthListItem();
    ~AuthListItem() override;
    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT Create(IRDElement* parent) override;
    HRESULT GetElement(IRDElement** element) override;
    HRESULT SetDisabled(bool disabled) override;
    HRESULT SetShowButton(bool show) override;
    HRESULT SetSelected(bool selected) override;
    HRESULT SetText(const wchar_t* text) override;
    HRESULT SetRow(uint32_t row) override;

private:
    void ShowDeleteButton();
    void HideDeleteButton();
    HRESULT OnDeleteClick();

    ElementEventRouter m_router{this};
    CComPtr<IRDElement> m_element;
    CComPtr<IRDControl> m_text;
    CComPtr<IRDButton> m_button;
    bool m_bShowButton = false;
    bool m_bSelected = false;
    uint32_t m_dwRow = 0;
    bool m_bDisabled = false;
};

}  // namespace devicewnd
