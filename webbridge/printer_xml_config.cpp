/*
 * Reads the two configuration documents of a printer by XPath: each reader finds its main node,
 * gives nothing without it, and then collects the texts through one helper that turns any failed
 * lookup into empty text.
 */
#include "webbridge/printer_xml_config.h"

#include "platform/com/com_ptr.h"
#include "platform/host/mv_string.h"
#include "platform/host/xml_node.h"

namespace webbridge {
namespace {

// Accepts a null start node and then returns null, so the readers need no check of their own for a
// document that did not load.
CComPtr<IMVXmlNode> Select(IMVXmlNode* from, const wchar_t* xpath) {
    CComPtr<IMVXmlNode> node;
    if (from) from->SelectSingleNode(xpath, &node);
    return node;
}

std::string TextOf(IMVXmlNode* from, const wchar_t* xpath) {
    CComPtr<IMVXmlNode> node = Select(from, xpath);
    CMVBSTR text;
    if (!node || FAILED(node->GetText(&text))) return {};
    return Util::Convert::Utf8FromWS(text.str());
}

}  // namespace

std::optional<ProductConfig> ReadProductConfig(IMVXmlNode* document) {
    CComPtr<IMVXmlNode> info = Select(document, L"//prdcfgdyn2:ProductConfigDyn//prdcfgdyn:ProductInformation");
    if (!info) return std::nullopt;
    return ProductConfig{TextOf(info, L"dd:MakeAndModel"), TextOf(info, L"dd:SerialNumber"),
                         TextOf(info, L"dd:ProductNumber")};
}

std::optional<EPrintConfig> ReadEPrintConfig(IMVXmlNode* document) {
    CComPtr<IMVXmlNode> eprint = Select(document, L"//ep:ePrintConfigDyn");
    if (!eprint) return std::nullopt;
    // A path that starts with "//" searches from the document root even when asked of an inner
    // node, so the state may lie outside the main node; the other two must be its children.
    return EPrintConfig{TextOf(eprint, L"//ep:RegistrationState"), TextOf(eprint, L"ep:XMPPConnectionState"),
                        TextOf(eprint, L"ep:PrinterID")};
}

}  // namespace webbridge
