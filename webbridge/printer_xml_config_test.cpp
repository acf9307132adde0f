/*
 * Checks both readers on small documents held in tables. The cases show that a lookup goes by the
 * prefix as written, that a missing field reads as empty text while a missing main node gives
 * nothing, and where in the document a node may lie.
 */
#include "webbridge/printer_xml_config.h"

#include <gtest/gtest.h>

#include "platform/com/com_ptr.h"
#include "platform/host/xml_node.h"

namespace webbridge {
namespace {

// Text that does not load is meant to arrive at the readers as a null document, so the result code
// is not looked at. The limits are 1048576 bytes and a depth of 64.
CComPtr<IMVXmlNode> Doc(const std::string& text) {
    CComPtr<IMVXmlNode> doc;
    Util::Xml::ParseXmlDocument(text, 1 << 20, 64, &doc);
    return doc;
}

// Builds a document around the given fields. The root and information names can be replaced to
// drop their prefixes, which must make the reader find nothing.
std::string Product(const std::string& inner, const std::string& root = "prdcfgdyn2:ProductConfigDyn",
                    const std::string& info = "prdcfgdyn:ProductInformation") {
    // The prefixes dd and x are bound to the same namespace 'u3', so a case can tell matching by
    // prefix from matching by namespace.
    return "<" + root + " xmlns:prdcfgdyn2='u2' xmlns:prdcfgdyn='u1' xmlns:dd='u3' xmlns:x='u3'><" + info + ">" + inner +
           "</" + info + "></" + root + ">";
}

TEST(PrinterXmlConfigTest, TheProductConfigurationIsReadWithItsPrefixes) {
    struct Case {
        std::string text;
        // No value means the main node must not be found; a value with empty texts means it was
        // found but lacks those fields.
        std::optional<ProductConfig> read;
    };
    const std::string all =
        "<dd:MakeAndModel>Jet 1</dd:MakeAndModel><dd:SerialNumber>SN1</dd:SerialNumber><dd:ProductNumber>P1</dd:ProductNumber>";
    // Some texts use the prefixes without declaring them and are still read, so the loader must go
    // on accepting undeclared prefixes.
    const Case cases[] = {
        {Product(all), ProductConfig{"Jet 1", "SN1", "P1"}},
        {Product("<dd:SerialNumber>SN1</dd:SerialNumber>"), ProductConfig{"", "SN1", ""}},  // missing elements: empty
        {Product(""), ProductConfig{}},
        // The same namespace under another prefix is not read.
        {Product("<x:MakeAndModel>Jet</x:MakeAndModel>"), ProductConfig{}},
        // The information node may sit deeper under the root.
        {"<prdcfgdyn2:ProductConfigDyn><a><prdcfgdyn:ProductInformation><dd:ProductNumber>P</dd:ProductNumber>"
         "</prdcfgdyn:ProductInformation></a></prdcfgdyn2:ProductConfigDyn>",
         ProductConfig{"", "", "P"}},
        {Product(all, "ProductConfigDyn"), std::nullopt},
        {Product(all, "prdcfgdyn2:ProductConfigDyn", "ProductInformation"), std::nullopt},
        {"<dd:MakeAndModel>Jet</dd:MakeAndModel>", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<ProductConfig> got = ReadProductConfig(Doc(c.text));
        ASSERT_EQ(got.has_value(), c.read.has_value()) << c.text;
        // Both sides agree by now, so a case without a result has no fields to compare.
        if (!got) continue;
        EXPECT_EQ(got->MakeAndModel, c.read->MakeAndModel) << c.text;
        EXPECT_EQ(got->SerialNumber, c.read->SerialNumber) << c.text;
        EXPECT_EQ(got->ProductNumber, c.read->ProductNumber) << c.text;
    }
    // The null that a document which did not load leaves behind.
    EXPECT_FALSE(ReadProductConfig(nullptr));
}

TEST(PrinterXmlConfigTest, TheEPrintConfigurationIsReadWithItsPrefixes) {
    struct Case {
        std::string text;
        std::optional<EPrintConfig> read;
    };
    // In the second text the connection state lies beside the main node and reads as empty, while
    // the registration state beside it is found. An empty main node still gives a result, and one
    // without its prefix does not.
    const Case cases[] = {
        {"<ep:ePrintConfigDyn><ep:RegistrationState>registered</ep:RegistrationState>"
         "<ep:XMPPConnectionState>connected</ep:XMPPConnectionState><ep:PrinterID>PID</ep:PrinterID></ep:ePrintConfigDyn>",
         EPrintConfig{"registered", "connected", "PID"}},
        // The registration state is looked for in the whole document, the other two under the node.
        {"<r><ep:RegistrationState>registered</ep:RegistrationState><ep:ePrintConfigDyn><ep:PrinterID>P</ep:PrinterID>"
         "</ep:ePrintConfigDyn><ep:XMPPConnectionState>connected</ep:XMPPConnectionState></r>",
         EPrintConfig{"registered", "", "P"}},
        {"<ep:ePrintConfigDyn/>", EPrintConfig{}},
        {"<ePrintConfigDyn><ep:PrinterID>P</ep:PrinterID></ePrintConfigDyn>", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<EPrintConfig> got = ReadEPrintConfig(Doc(c.text));
        ASSERT_EQ(got.has_value(), c.read.has_value()) << c.text;
        // Nothing was expected and nothing came, so the field checks are skipped.
        if (!got) continue;
        EXPECT_EQ(got->RegistrationState, c.read->RegistrationState) << c.text;
        EXPECT_EQ(got->XMPPConnectionState, c.read->XMPPConnectionState) << c.text;
        EXPECT_EQ(got->PrinterID, c.read->PrinterID) << c.text;
    }
}

}  // namespace
}  // namespace webbridge
