/*
 * Writes an element subtree as text, depth first, with an element's own line ahead of its
 * children's. DumpElement checks the thread, finds the Element behind the interface and hands it
 * to DumpInto, which calls itself for each child and appends to one shared string. Elements are
 * reached through const references, so what is shown comes from const accessors and attributes.
 */
#include "platform/host/ui/element_dump.h"

#include "platform/host/mv_string.h"
#include "platform/host/ui/conversation_view.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/ui_thread.h"

namespace ui {
namespace {

void DumpInto(const Element& e, int depth, std::string& out) {
    const RDRect& r = e.Rect();
    out += std::string(2 * depth, ' ');
    out += Util::Convert::Utf8FromWS(InfoOf(e.GetKind()).tag);
    out += " \"" + Util::Convert::Utf8FromWS(e.Name()) + "\"";
    out += e.IsShown() ? " shown" : " hidden";
    // IsEnabled is not const, so the state is read as an attribute; a value that does not begin
    // with 1 counts as disabled.
    if (!e.Attribute(L"enabled").starts_with(L"1")) out += " disabled";
    out += " " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.cx) + "x" +
           std::to_string(r.cy);
    if (!e.ShownText().empty()) out += " \"" + Util::Convert::Utf8FromWS(e.ShownText()) + "\"";
    const std::wstring caption = e.Attribute(L"caption");
    if (!caption.empty()) out += " caption=\"" + Util::Convert::Utf8FromWS(caption) + "\"";
    switch (e.GetKind()) {
        case Kind::kCheckButton: out += e.Attribute(L"checked") == L"1" ? " checked" : " unchecked"; break;
        case Kind::kProgressBar: out += " progress=" + Util::Convert::Utf8FromWS(e.Attribute(L"progress")); break;
        case Kind::kTabButton:
            if (e.Pushed()) out += " pushed";
            break;
        case Kind::kConversationView:
            // Items() is null for other kinds, so it may be used only under this case.
            out += " items=" + std::to_string(e.Items()->Count()) + " scroll=" + std::to_string(e.Items()->Position()) +
                   "/" + std::to_string(e.Items()->ContentHeight());
            if (e.Items()->Suspended()) out += " redraw-suspended";
            break;
        default: break;
    }
    if (const ElementPart* part = e.Part()) out += part->DumpState();
    out += "\n";
    for (const CComPtr<Element>& child : e.Children()) DumpInto(*child, depth + 1, out);
}

}  // namespace

std::string DumpElement(IRDElement* root) {
    AssertUiThread("DumpElement");
    std::string out;
    // A root with no Element behind it gives an empty string.
    if (const Element* e = Element::From(root)) DumpInto(*e, 0, out);
    return out;
}

}  // namespace ui
