/*
 * Parses XML text with pugixml and exposes its nodes as reference-counted COM objects. Text passes
 * a size check, the parser and a nesting check in Parse before a node is made; ParseXmlNode then
 * hands out the root element and ParseXmlDocument the document above it. LoadXmlByName reads a
 * file into memory and goes through ParseXmlDocument. The entry points null the caller's pointer
 * before any work, so a failure leaves no stale node behind.
 */
#include "platform/host/xml_node.h"

#include <pugixml.hpp>

#include <fstream>
#include <memory>
#include <string>

#include "platform/base/log.h"
#include "platform/com/host_object.h"
#include "platform/host/mv_string.h"

namespace {

constexpr const char* kTag = "XmlNode";

// Without recursion: a text of the largest size can nest thousands deep.
bool TooDeep(pugi::xml_node& element, unsigned maxDepth) {
    // The walk starts below the element, whose children have depth 0. The element counts as level
    // 1, so depth d is level d + 2, and a limit of 16 accepts level 16 (depth 14) and refuses
    // level 17 (depth 15). Text nodes are visited too and count as a level. Returning false ends
    // the walk at once, so tooDeep keeps its value.
    struct Walker : pugi::xml_tree_walker {
        explicit Walker(unsigned max) : maxDepth(max) {}
        const unsigned maxDepth;
        bool tooDeep = false;
        bool for_each(pugi::xml_node&) override {
            tooDeep = depth() + 1 >= static_cast<int>(maxDepth);
            return !tooDeep;
        }
    } walker(maxDepth);
    element.traverse(walker);
    return walker.tooDeep;
}

// The caller owns the returned string and has to free it.
BSTR Bstr(const char* utf8) {
    const std::wstring wide = Util::Convert::Utf8ToWS(utf8);
    return SysAllocStringLen(wide.data(), static_cast<uint32_t>(wide.size()));
}

// Every node of a text shares the parsed document, so a child outlives the root it came from.
class XmlNode final : public com::HostObject<IMVXmlNode> {
public:
    // A pugi node is only a handle into its document, so the shared pointer has to be kept beside
    // it.
    XmlNode(std::shared_ptr<pugi::xml_document> document, pugi::xml_node node)
        : m_document(std::move(document)), m_node(node) {}

    HRESULT GetChild(const wchar_t* name, IMVXmlNode** child) override {
        if (!child) return E_POINTER;
        *child = nullptr;
        if (!name) return E_INVALIDARG;
        const pugi::xml_node found = m_node.child(Util::Convert::Utf8FromWS(name).c_str());
        // The new object gets a reference on the caller's behalf, which the caller releases.
        if (!found) return E_FAIL;
        *child = new XmlNode(m_document, found);
        (*child)->AddRef();
        return S_OK;
    }
    // Reads the first text or CDATA child only: "<x>a<b/>c</x>" gives "a". Without one pugixml
    // returns "", so this is still S_OK.
    HRESULT GetText(BSTR* text) override {
        if (!text) return E_POINTER;
        *text = Bstr(m_node.text().get());
        return S_OK;
    }
    HRESULT GetAttribute(const wchar_t* name, BSTR* value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        if (!name) return E_INVALIDARG;
        const pugi::xml_attribute found = m_node.attribute(Util::Convert::Utf8FromWS(name).c_str());
        // An attribute that is present but empty succeeds with an empty value; only a missing one
        // fails.
        if (!found) return E_FAIL;
        *value = Bstr(found.value());
        return S_OK;
    }
    HRESULT SelectSingleNode(const wchar_t* xpath, IMVXmlNode** node) override {
        if (!node) return E_POINTER;
        *node = nullptr;
        if (!xpath) return E_INVALIDARG;
        pugi::xpath_node found;
        // pugixml throws for a bad path and also for one that yields no node set, such as "1+1".
        // The exception is caught here so that it does not leave a COM method.
        try {
            found = m_node.select_node(Util::Convert::Utf8FromWS(xpath).c_str());
        } catch (const pugi::xpath_exception& e) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "an XPath that does not compile: %s", e.what());
            return E_INVALIDARG;
        }
        // A path that selects an attribute, such as "//x/@id", ends here too, because node() is
        // null for it.
        if (!found.node()) return E_FAIL;
        *node = new XmlNode(m_document, found.node());
        (*node)->AddRef();
        return S_OK;
    }

private:
    const std::shared_ptr<pugi::xml_document> m_document;
    const pugi::xml_node m_node;
};

}  // namespace

namespace Util::Xml {

namespace {

// The parsed document, or an error with its log line.
HRESULT Parse(std::string_view utf8, size_t maxSize, unsigned maxDepth, std::shared_ptr<pugi::xml_document>& out) {
    if (utf8.size() > maxSize) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "an XML text of %zu bytes is past the limit", utf8.size());
        return E_INVALIDARG;
    }
    auto document = std::make_shared<pugi::xml_document>();
    // load_buffer copies the text, so the caller's view need not outlive this call.
    const pugi::xml_parse_result parsed =
        document->load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
    pugi::xml_node element = document->document_element();
    // Both are tested, because a parse that fails midway can leave the elements read so far in the
    // tree.
    if (!parsed || !element) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "an XML text that does not parse: %s", parsed.description());
        return E_INVALIDARG;
    }
    if (TooDeep(element, maxDepth)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "an XML text nested deeper than %u", maxDepth);
        return E_INVALIDARG;
    }
    out = std::move(document);
    return S_OK;
}

}  // namespace

HRESULT ParseXmlNode(std::string_view utf8, IMVXmlNode** root) {
    if (!root) return E_POINTER;
    *root = nullptr;
    std::shared_ptr<pugi::xml_document> document;
    const HRESULT hr = Parse(utf8, kMaxXmlTextSize, kMaxXmlDepth, document);
    if (FAILED(hr)) return hr;
    // Taken before the next line moves the document pointer away.
    const pugi::xml_node element = document->document_element();
    *root = new XmlNode(std::move(document), element);
    (*root)->AddRef();
    return S_OK;
}

HRESULT ParseXmlDocument(std::string_view utf8, size_t maxSize, unsigned maxDepth, IMVXmlNode** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::shared_ptr<pugi::xml_document> document;
    const HRESULT hr = Parse(utf8, maxSize, maxDepth, document);
    if (FAILED(hr)) return hr;
    // A handle to the document itself: for "<r><x/></r>" GetChild finds "r" here, while on the
    // node from ParseXmlNode it finds "x".
    const pugi::xml_node node = *document;
    *out = new XmlNode(std::move(document), node);
    (*out)->AddRef();
    return S_OK;
}

}  // namespace Util::Xml

namespace Util::FS {

HRESULT LoadXmlByName(const std::wstring& path, IMVXmlNode** document) {
    if (!document) return E_POINTER;
    *document = nullptr;
    std::ifstream in(Util::Convert::Utf8FromWS(path), std::ios::binary);
    std::string text;
    if (in) {
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        in.seekg(0, std::ios::beg);
        // tellg gives -1 when it fails, so the sign is tested before the cast would turn it into a
        // huge size.
        if (size < 0 || static_cast<size_t>(size) > kMaxXmlFileSize) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "an XML file past the size limit");
            return E_FAIL;
        }
        text.resize(static_cast<size_t>(size));
        in.read(text.data(), size);
    }
    // Catches a file that did not open as well as a short read, which sets the stream's fail bit.
    // An empty file passes and is refused by the parser with E_INVALIDARG.
    if (!in) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "an XML file that cannot be read");
        return E_FAIL;
    }
    return Util::Xml::ParseXmlDocument(text, kMaxXmlFileSize, kMaxXmlFileDepth, document);
}

}  // namespace Util::FS
