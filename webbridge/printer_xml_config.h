// The two XML documents a printer serves, read with exactly the prefixes its documents use: the
// product configuration ("//prdcfgdyn2:ProductConfigDyn//prdcfgdyn:ProductInformation" with
// "dd:MakeAndModel", "dd:SerialNumber", "dd:ProductNumber") and the ePrint configuration
// ("//ep:ePrintConfigDyn" with "//ep:RegistrationState", "ep:XMPPConnectionState", "ep:PrinterID").
// A missing element reads as empty text; a document that does not load, or lacks the main node,
// gives nothing. Texts are UTF-8. Pure apart from the host's log; any thread.
#pragma once

#include <optional>
#include <string>

struct IMVXmlNode;

namespace webbridge {

struct ProductConfig {
    std::string MakeAndModel;
    std::string SerialNumber;
    std::string ProductNumber;
};

struct EPrintConfig {
    std::string RegistrationState;
    std::string XMPPConnectionState;
    std::string PrinterID;
};

std::optional<ProductConfig> ReadProductConfig(IMVXmlNode* document);
std::optional<EPrintConfig> ReadEPrintConfig(IMVXmlNode* document);

}  // namespace webbridge
