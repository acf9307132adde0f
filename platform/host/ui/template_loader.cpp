/*
 * Builds element trees from XML templates named by paths of the form "xtml:file|id".
 * CreateFromTemplate splits the path, Load parses the file or takes it from the cache, and Build
 * turns the first element of the matching template into an Element, calling itself for the
 * children. The resource folder and the cache are shared by the whole process and have no lock, so
 * SetResourceFolder and CreateFromTemplate assert the UI thread.
 */
#include "platform/host/ui/template_loader.h"

#include <pugixml.hpp>

#include <map>
#include <memory>
#include <vector>

#include "platform/base/log.h"
#include "platform/host/mv_string.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/ui_thread.h"

#ifndef NEX_RESOURCES_DIR
// Used when the build defines no folder; being relative, it depends on the working directory.
#define NEX_RESOURCES_DIR "resources"
#endif

namespace ui {
namespace {

constexpr char kTag[] = "UI";

// Allocated once and never deleted, so it stays valid while other static objects are destroyed at
// exit.
std::string& Folder() {
    static auto* folder = new std::string(NEX_RESOURCES_DIR);
    return *folder;
}

// Parsed files by their name relative to the folder. Nodes point into these documents, so none may
// be used after SetResourceFolder has cleared the map.
std::map<std::string, std::unique_ptr<pugi::xml_document>>& Documents() {
    static auto* documents = new std::map<std::string, std::unique_ptr<pugi::xml_document>>;
    return *documents;
}

std::string Utf8(const std::wstring& text) { return Util::Convert::Utf8FromWS(text); }
std::wstring Wide(const char* text) { return Util::Convert::Utf8ToWS(text); }

// The part after `prefix` (module name before it) in `path`, with "\" made "/".
std::optional<std::string> After(const std::wstring& path, const wchar_t* prefix) {
    const size_t at = path.find(prefix);
    if (at == std::wstring::npos) return std::nullopt;
    std::string rest = Utf8(path.substr(at + std::wcslen(prefix)));
    for (char& c : rest) {
        if (c == '\\') c = '/';
    }
    // Tested after the slashes are turned, so a leading "\" is refused like a leading "/". Two
    // dots are refused anywhere, even in a name such as "a..b.xml".
    if (rest.empty() || rest.find("..") != std::string::npos || rest[0] == '/') return std::nullopt;
    return rest;
}

const pugi::xml_document* Load(const std::string& file) {
    auto& documents = Documents();
    if (const auto it = documents.find(file); it != documents.end()) return it->second.get();
    auto document = std::make_unique<pugi::xml_document>();
    const std::string full = Folder() + "/" + file;
    const pugi::xml_parse_result parsed = document->load_file(full.c_str());
    // A file that fails to load is not cached, so the next request reads it again.
    if (!parsed) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "template file %s: %s", full.c_str(), parsed.description());
        return nullptr;
    }
    return documents.emplace(file, std::move(document)).first->second.get();
}

// Sets out only on success. When a child fails, each level destroys its own element and passes the
// error up.
HRESULT Build(const pugi::xml_node& node, Element* parent, CComPtr<Element>& out, IPluginContext* context) {
    const std::optional<Kind> kind = KindOfTag(Wide(node.name()));
    if (!kind) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "unknown element kind <%s>", node.name());
        return E_FAIL;
    }
    CComPtr<Element> element(Element::Create(*kind));
    if (context) element->SetEventContext(context);
    // The size first, so anchors and children place against it.
    std::vector<pugi::xml_attribute> attributes;
    if (const pugi::xml_attribute size = node.attribute("size")) attributes.push_back(size);
    for (const pugi::xml_attribute& a : node.attributes()) {
        if (std::string_view(a.name()) != "size") attributes.push_back(a);
    }
    for (const pugi::xml_attribute& a : attributes) {
        if (FAILED(element->SetAttribute(Wide(a.name()).c_str(), Wide(a.value()).c_str()))) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "<%s %s=\"%s\"> is not valid", node.name(), a.name(), a.value());
            element->Destroy();  // a window is open from its creation on
            return E_FAIL;
        }
    }
    if (parent) parent->AppendChild(element->AsElement());
    for (const pugi::xml_node& child : node.children()) {
        // Text between the tags is a node too, but describes no element.
        if (child.type() != pugi::node_element) continue;
        CComPtr<Element> built;
        // built is only a temporary reference; the call itself has already appended the child to
        // this element.
        if (HRESULT hr = Build(child, element, built, context); FAILED(hr)) {
            element->Destroy();
            return hr;
        }
    }
    // Runs after all children are attached, so inner elements are laid out before the ones around
    // them.
    element->Layout();
    out = element;
    return S_OK;
}

}  // namespace

void SetResourceFolder(const std::string& folder) {
    AssertUiThread("SetResourceFolder");
    Folder() = folder;
    // The keys don't include the folder, so entries from the old one would otherwise be served for
    // the new.
    Documents().clear();
}

const std::string& ResourceFolder() { return Folder(); }

// Only forms the path; whether the file exists is not checked.
std::optional<std::string> ResolveResourcePath(const std::wstring& path) {
    const std::optional<std::string> name = After(path, L"res:");
    if (!name) return std::nullopt;
    return Folder() + "/" + *name;
}

HRESULT CreateFromTemplate(const std::wstring& path, Element* parent, CComPtr<Element>& root,
                           IPluginContext* context) {
    AssertUiThread("CreateFromTemplate");
    // Emptied first, so the caller holds no old tree after a failure.
    root.Release();
    const std::optional<std::string> rest = After(path, L"xtml:");
    const size_t bar = rest ? rest->find('|') : std::string::npos;
    // Without a usable path bar is npos, and the first test stops before rest is dereferenced.
    // "|id" and "file|" are refused as well.
    if (bar == std::string::npos || bar == 0 || bar + 1 == rest->size()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "\"%ls\" is no template path", path.c_str());
        return E_INVALIDARG;
    }
    const std::string file = rest->substr(0, bar);
    const std::string id = rest->substr(bar + 1);
    const pugi::xml_document* document = Load(file);
    if (!document) return E_FAIL;
    const pugi::xml_node node = document->child("templates").find_child_by_attribute("template", "id", id.c_str());
    // pugixml lets a search run on an empty node and gives an empty node back, so a missing
    // template and one without elements both end in the error below. Further elements beside the
    // first are ignored.
    const pugi::xml_node first = node.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; });
    if (!first) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "template %s not in %s", id.c_str(), file.c_str());
        return E_FAIL;
    }
    return Build(first, parent, root, context);
}

}  // namespace ui
