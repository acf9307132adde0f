// The host's XML node object: what rich-media messages carry as their XML part ("xmlInfo"), with the
// three reads the plug-in makes of it (a child by name, a node's text, an attribute by name). The
// host makes it from the message's XML text, which comes from another user: the text is read with a
// size and nesting limit and anything that is not one well-formed element gives no node and a log
// line. The host's XML loader (LoadXmlByName) gives the document of a file through the same node,
// with single-node selection by an XPath; element names are compared whole, prefix and all, so a
// document is read when it uses exactly the prefixes a path names. A node is not locked: one
// thread uses it at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

struct IMVXmlNode : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{E586ED68-18E3-4AD9-B7B6-3C0FD2EF363A}");
    // E_FAIL (null node) when there is no child element of that name.
    virtual HRESULT GetChild(const wchar_t* name, IMVXmlNode** child) = 0;
    // The node's text; empty when it has none.
    virtual HRESULT GetText(BSTR* text) = 0;
    // E_FAIL (null text) when the node has no such attribute.
    virtual HRESULT GetAttribute(const wchar_t* name, BSTR* value) = 0;
    // The first node the XPath selects from this one; E_FAIL (null node) when none, E_INVALIDARG
    // for a path that does not compile.
    virtual HRESULT SelectSingleNode(const wchar_t* xpath, IMVXmlNode** node) = 0;
};

namespace Util::Xml {
inline constexpr size_t kMaxXmlTextSize = 16 * 1024;
inline constexpr unsigned kMaxXmlDepth = 16;
// The root element of a UTF-8 XML text; E_INVALIDARG for a text past the limits or not well formed.
HRESULT ParseXmlNode(std::string_view utf8, IMVXmlNode** root);
// The document node of a UTF-8 XML text, with its own limits.
HRESULT ParseXmlDocument(std::string_view utf8, size_t maxSize, unsigned maxDepth, IMVXmlNode** document);
}  // namespace Util::Xml

namespace Util::FS {
inline constexpr size_t kMaxXmlFileSize = 1024 * 1024;
inline constexpr unsigned kMaxXmlFileDepth = 64;
// The document of an XML file (a real path); E_FAIL for a file that cannot be read or is larger
// than the limit, E_INVALIDARG for one that is not well formed or nests too deep.
HRESULT LoadXmlByName(const std::wstring& path, IMVXmlNode** document);
}  // namespace Util::FS
