/*
 * Maps between element kinds, template tags and interface ids through one constant table, read by
 * index when the kind is known and searched row by row when a tag or an id is given.
 */
#include "platform/host/ui/element_kind.h"

#include <iterator>

#include "platform/host/ui/ui_interfaces.h"
#include "platform/host/ui/web_control_interface.h"

namespace ui {
namespace {

// The rows have to stand in the order of the Kind enumerators, because InfoOf uses the
// enumerator's value as the row index. A new kind needs its row at the matching position.
const KindInfo kKinds[] = {
    {Kind::kElement, L"element", IID_OF(IRDElement)},
    {Kind::kContainer, L"container", IID_OF(IRDContainer)},
    {Kind::kText, L"text", IID_OF(IRDText)},
    {Kind::kPicture, L"picture", IID_OF(IRDPicture)},
    {Kind::kButton, L"button", IID_OF(IRDButton)},
    {Kind::kCheckButton, L"checkbutton", IID_OF(IRDCheckButton)},
    {Kind::kRadioGroup, L"radiogroup", IID_OF(IRDRadioGroup)},
    {Kind::kEdit, L"edit", IID_OF(IRDEdit)},
    {Kind::kProgressBar, L"progressbar", IID_OF(IRDProgressBar)},
    {Kind::kControl, L"control", IID_OF(IRDControl)},
    {Kind::kTabButton, L"tabbutton", IID_OF(IRDTabButton)},
    {Kind::kTabControl, L"tabcontrol", IID_OF(IRDTabControl)},
    {Kind::kListView, L"listview", IID_OF(IRDListView)},
    {Kind::kMenu, L"menu", IID_OF(IRDMenu)},
    {Kind::kMenuItem, L"menuitem", IID_OF(IRDMenuItem)},
    {Kind::kConversationView, L"conversationview", IID_OF(IRDConversationView)},
    {Kind::kWindow, L"window", IID_OF(IRDWindow)},
    {Kind::kWebControl, L"webcontrol", IID_OF(IRDWebControl)},
};

}  // namespace

const KindInfo& InfoOf(Kind kind) { return kKinds[static_cast<size_t>(kind)]; }

// The comparison is exact, letter case included: L"button" gives kButton, while L"Button" runs
// through the table and gives nullopt.
std::optional<Kind> KindOfTag(const std::wstring& tag) {
    for (const KindInfo& info : kKinds) {
        if (tag == info.tag) return info.kind;
    }
    return std::nullopt;
}

std::optional<Kind> KindOfClass(REFCLSID clsid) {
    for (const KindInfo& info : kKinds) {
        if (clsid == info.iid) return info.kind;
    }
    return std::nullopt;
}

}  // namespace ui
