// The element kinds of the framework: the template tag of each, and the kind interface it answers
// besides the element interface (the plain element answers only that). One table.
#pragma once

#include <optional>
#include <string>

#include "platform/com/guid.h"

namespace ui {

enum class Kind {
    kElement,
    kContainer,
    kText,
    kPicture,
    kButton,
    kCheckButton,
    kRadioGroup,
    kEdit,
    kProgressBar,
    kControl,
    kTabButton,
    kTabControl,
    kListView,
    kMenu,
    kMenuItem,
    kConversationView,
    kWindow,  // the last kind the host's context creates by class id
    kWebControl,
};

struct KindInfo {
    Kind kind;
    const wchar_t* tag;
    GUID iid;  // the kind interface; the element interface's own id for the plain element
};

const KindInfo& InfoOf(Kind kind);
std::optional<Kind> KindOfTag(const std::wstring& tag);
// The kind an element class id makes (class id = the kind interface's id).
std::optional<Kind> KindOfClass(REFCLSID clsid);

}  // namespace ui
