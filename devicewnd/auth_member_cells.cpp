/*
 * Builds the two cell kinds of the member list and turns the values a page sets into attributes of
 * their controls. Create comes first: MakeCellElement hangs an element and a text control under
 * the list's container, and before that the text and colour setters return E_FAIL. The delete cell
 * also makes and destroys a button as the page shows or hides it; a click runs through m_router to
 * OnDeleteClick, which raises an event with the row last given to SetRow. GetElement hands out the
 * element on which a page listens for it.
 */
#include "devicewnd/auth_member_cells.h"

#include "devicewnd/element_helpers.h"
#include "platform/host/ui/rd_api.h"
#include "plugin/plugin_helpers.h"

namespace devicewnd {
namespace {

constexpr uint32_t kTextStyle = 34848;
constexpr uint32_t kEventClick = 4099;
constexpr uint32_t kColorSelected = 0xFFFFFFFF, kColorNormal = 0xFF000000;
constexpr int32_t kButtonSide = 20;

// Gives # and eight hex digits, alpha first: 0xFF000000 becomes #FF000000. With the end mark that
// is 10 of the 16 characters.
std::wstring ColorText(uint32_t argb) {
    wchar_t text[16];
    std::swprintf(text, 16, L"#%08X", argb);
    return text;
}

std::wstring Pair(int32_t a, int32_t b) { return std::to_wstring(a) + L"," + std::to_wstring(b); }

// The cell's own element, filling the list's cell container.
bool MakeCellElement(IRDElement* parent, CComPtr<IRDElement>& element, CComPtr<IRDControl>& text) {
    RDRect rect;
    // The tests run in order and stop at the first failure, which can leave element already set.
    // Create refuses a cell whose m_element is set, so a cell that failed here is dropped, not
    // created again.
    if (!parent || FAILED(parent->GetRect(&rect)) || !CreateRDElement(element) || !element ||
        FAILED(parent->AppendChild(element)) || !CreateRDControl(text) || !text ||
        FAILED(element->AppendChild(text))) {
        return false;
    }
    element->SetAttribute(L"size", Pair(rect.cx, rect.cy).c_str());
    element->SetAttribute(L"anchors", L"TOPLEFT,BOTTOMRIGHT");
    text->SetAttribute(L"style", std::to_wstring(kTextStyle).c_str());
    return true;
}

// The caller gets its own reference and must release it. Before Create there is no element: the
// result is E_FAIL with a null pointer.
HRESULT ElementOf(IRDElement* element, IRDElement** out) {
    if (!out) return E_INVALIDARG;
    *out = element;
    if (element) element->AddRef();
    return element ? S_OK : E_FAIL;
}

}  // namespace

void* CNEXAuthMemberList::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == IID_OF(INEXAuthMemberCell))
        return static_cast<INEXAuthMemberCell*>(this);
    return nullptr;
}

HRESULT CNEXAuthMemberList::Create(IRDElement* parent) {
    if (m_element || !MakeCellElement(parent, m_element, m_text)) return E_FAIL;
    if (!CreateRDPictureElement(m_icon) || !m_icon || FAILED(m_element->AppendChild(m_icon))) return E_FAIL;
    RDRect cell;
    m_element->GetRect(&cell);
    m_icon->SetRect(kIconRect);
    // A cell 200 wide leaves 200 - 7 - 53 = 140 for the text; the lower bound of 0 keeps a narrow
    // cell from getting a negative width.
    m_text->SetRect({kTextLeft, kTextTop, std::max(0, cell.cx - kTextRightGap - kTextLeft),
                     std::max(0, cell.cy - kTextTop)});
    return S_OK;
}

HRESULT CNEXAuthMemberList::GetElement(IRDElement** element) { return ElementOf(m_element, element); }

// Selection is just the text colour, so it and SetTextColor overwrite each other and the later
// call wins.
HRESULT CNEXAuthMemberList::SetSelected(bool selected) {
    m_bSelected = selected;
    return SetTextColor(selected ? kColorSelected : kColorNormal);
}

HRESULT CNEXAuthMemberList::SetImage(IRDImage* image) {
    if (image == m_image.get()) return S_OK;
    m_image = image;
    ShowIcon();
    return S_OK;
}

HRESULT CNEXAuthMemberList::SetImagePath(const wchar_t* path) {
    const std::wstring text = path ? path : L"";
    // A new cell remembers an empty path, so a null or empty one ends here without making an
    // image.
    if (text == m_strImagePath) return S_OK;
    if (!m_image && !CreateRDImage(m_image)) return E_FAIL;
    m_image->LoadFromPath(text.c_str(), 0);
    m_strImagePath = text;
    ShowIcon();
    return S_OK;
}

void CNEXAuthMemberList::ShowIcon() {
    if (!m_icon) return;
    BSTR path = nullptr;
    if (m_image) m_image->GetPath(&path);
    // The icon is set by the image's path, not by the object. The string from GetPath is freed by
    // this method, and SysFreeString accepts null.
    m_icon->SetAttribute(L"image", path ? path : L"");
    SysFreeString(path);
}

HRESULT CNEXAuthMemberList::SetText(const wchar_t* text) {
    return m_text ? m_text->SetText(text ? text : L"") : E_FAIL;
}

HRESULT CNEXAuthMemberList::SetTextColor(uint32_t argb) {
    return m_text ? m_text->SetAttribute(L"color", ColorText(argb).c_str()) : E_FAIL;
}

HRESULT CNEXAuthMemberList::SetRow(uint32_t row) {
    m_dwRow = row;
    return S_OK;
}

HRESULT CNEXAuthMemberList::SetDisabled(bool disabled) {
    m_bDisabled = disabled;
    return m_element ? m_element->SetEnabled(!disabled) : S_OK;
}

AuthListItem::AuthListItem() = default;

// The handlers capture this, so they are dropped before the members they use.
AuthListItem::~AuthListItem() { m_router.Clear(); }

void* AuthListItem::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == IID_OF(INEXAuthListItem))
        return static_cast<INEXAuthListItem*>(this);
    return nullptr;
}

HRESULT AuthListItem::Create(IRDElement* parent) {
    return !m_element && MakeCellElement(parent, m_element, m_text) ? S_OK : E_FAIL;
}

HRESULT AuthListItem::GetElement(IRDElement** element) { return ElementOf(m_element, element); }

HRESULT AuthListItem::SetDisabled(bool disabled) {
    if (m_button) m_button->SetEnabled(!disabled);
    m_bDisabled = disabled;
    return S_OK;
}

HRESULT AuthListItem::SetShowButton(bool show) {
    m_bShowButton = show;
    if (show) {
        ShowDeleteButton();
    } else {
        HideDeleteButton();
    }
    return S_OK;
}

HRESULT AuthListItem::SetSelected(bool selected) {
    m_bSelected = selected;
    return m_text
               ? m_text->SetAttribute(L"color", ColorText(selected ? kColorSelected : kColorNormal).c_str())
               : E_FAIL;
}

HRESULT AuthListItem::SetText(const wchar_t* text) {
    return m_text ? m_text->SetText(text ? text : L"") : E_FAIL;
}

HRESULT AuthListItem::SetRow(uint32_t row) {
    m_dwRow = row;
    return S_OK;
}

void AuthListItem::ShowDeleteButton() {
    // A second call while the button is up does nothing, so a repeated fill doubles neither the
    // button nor its handler.
    if (m_button || !m_element) return;
    CComPtr<IRDButton> button;
    if (FAILED(Util::RD::CreateObject(IID_OF(IRDButton), IID_OF(IRDButton), button.ppv())) || !button ||
        FAILED(m_element->AppendChild(button))) {
        return;
    }
    RDRect cell;
    m_element->GetRect(&cell);
    button->SetName(L"DelAuthBtn");
    button->SetAttribute(L"class", L"com.morvane.nex:iconbutton");
    button->SetAttribute(L"size", Pair(kButtonSide, kButtonSide).c_str());
    // Centres the button: in a 100 by 32 cell it goes to 40,6.
    button->SetAttribute(L"pos", Pair((cell.cx - kButtonSide) / 2, (cell.cy - kButtonSide) / 2).c_str());
    button->SetAttribute(L"anchors", L"CENTER");
    button->SetAttribute(L"tooltip", plugin::LoadPluginText(L"IDS_NEX_AUTH_CANCEL_AUTH").c_str());
    CMVStringW res;
    MakeResPath(res);
    button->SetAttribute(L"image", (res.str() + L"Auth\\btn_Delete.png").c_str());
    button->SetEnabled(!m_bDisabled);
    m_router.Register(button, kEventClick,
                      ElementEventRouter::ShortHandler([this](IMVData*) { return OnDeleteClick(); }));
    m_button = button;
}

void AuthListItem::HideDeleteButton() {
    // The member is emptied first, so the next ShowDeleteButton makes a new button.
    if (CComPtr<IRDButton> button = std::move(m_button)) {
        button->SetVisible(false);
        button->Destroy();
    }
}

HRESULT AuthListItem::OnDeleteClick() {
    CComPtr<IMVData> record;
    CComPtr<IElementEventSource> source;
    Util::Data::CreateMVData(&record);
    if (!record || !m_element || FAILED(m_element.QueryInterface(source)) || !source) return S_OK;
    record->SetDWord("dwSubEventId", 1);
    record->SetDWord("dwRowNumber", m_dwRow);
    // The handler may reset the list, which destroys this cell.
    CComPtr<IRDElement> hold = m_element;
    return source->RaiseEvent(kEventDelete, record);
}

}  // namespace devicewnd
