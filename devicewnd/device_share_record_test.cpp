/*
 * Feeds ParseShareRecord hand-built messages and compares the fields it returns, then checks the
 * XML parser's limits and the image host comparison. Xml and Record build the input: Xml writes
 * the message text around a link, and Record parses it and nests the node in the bags the way the
 * reader expects. Tests that need a damaged message start from a good one and alter its bags.
 */
#include "devicewnd/device_share_record.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/com/com_ptr.h"
#include "platform/host/mv_data.h"
#include "platform/host/xml_node.h"

namespace devicewnd {
namespace {

// The link goes into the attribute unescaped, so a bare "&" between its parameters has to be
// accepted by the parser. Leaving `item` empty gives a message without title and cover.
std::string Xml(const std::string& url, const std::string& item = "") {
    return "<msg url=\"" + url + "\">" + item + "<source name=\"Lamps\" appid=\"7\"/></msg>";
}

const std::string kItem = "<item><title>Desk lamp</title><picture cover=\"https://icons.test/l.png\"/></item>";

// A share record as the host hands it to the card factory; an empty `xml` leaves the XML out.
CComPtr<IMVData> Record(const std::string& xml, uint32_t sender = 10001) {
    CComPtr<IMVData> record, custom, xmlData;
    Util::Data::CreateMVData(&record);
    Util::Data::CreateMVData(&custom);
    Util::Data::CreateMVData(&xmlData);
    record->SetDWord("dwTime", 1767225600);
    record->SetDWord("dwRandom", 77);
    custom->SetDWord("dwSenderUin", sender);
    custom->SetDWord("dwRecieverUin", 10005);
    // With an empty `xml` the "xmlData" bag is still set but holds no "xmlInfo", so the reader
    // finds the bag and then no node in it.
    if (!xml.empty()) {
        CComPtr<IMVXmlNode> node;
        EXPECT_EQ(Util::Xml::ParseXmlNode(xml, &node), S_OK) << xml;
        xmlData->SetInterface("xmlInfo", IID_OF(IMVXmlNode), node.get());
    }
    custom->SetData("xmlData", xmlData.get());
    record->SetData("pCustomData", custom.get());
    return record;
}

TEST(DeviceShareRecord, ReadsTheShareFromItsXmlLink) {
    struct Case {
        const char* url;
        uint64_t din;
        uint32_t owner;
        uint32_t isPublic;
    };
    // The third number is the claimed owner. In the last case "bob" leaves it at 0 and the record
    // survives, whereas a "din" that is not a number would drop the record.
    const Case cases[] = {
        {"https://share.test/s?args=uin%3D10001&din=5&public_device=0", 5, 10001, 0},
        {"https://share.test/s?args=10001&din=5", 5, 10001, 0},
        // Without "?" the whole link is the query.
        {"din=5&public_device=1", 5, 0, 1},
        {"https://share.test/s?din=18446744073709551615&public_device=3", 18446744073709551615ull, 0, 3},
        // A name that only ends like a parameter is not it; an empty value reads as absent.
        {"https://share.test/s?xdin=9&din=&args=uin%3Dbob", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto share = ParseShareRecord(Record(Xml(c.url, kItem)).get());
        ASSERT_TRUE(share) << c.url;
        EXPECT_EQ(share->deviceId, c.din) << c.url;
        EXPECT_EQ(share->claimedOwner, c.owner) << c.url;
        EXPECT_EQ(share->publicFlag, c.isPublic) << c.url;
        EXPECT_EQ(share->title, L"Desk lamp");
        EXPECT_EQ(share->iconUrl, L"https://icons.test/l.png");
        EXPECT_EQ(share->sourceName, L"Lamps");
        EXPECT_EQ(share->sender, 10001u);
        EXPECT_EQ(share->receiver, 10005u);
        EXPECT_EQ(share->shareResult, 1u);
        EXPECT_EQ(share->msgRandom, 77u);
    }
}

TEST(DeviceShareRecord, BadFieldsGiveNoRecordAndMissingPartsAnEmptyOne) {
    // The third link is one past the largest 64-bit number. At its last digit the result is
    // 1844674407370955161 and the bound is (18446744073709551615 - 6) / 10 = 1844674407370955160,
    // so the digit is refused before anything wraps.
    for (const char* url : {"din=12a", "din=-1", "din=18446744073709551616", "din=1&public_device=x"}) {
        EXPECT_FALSE(ParseShareRecord(Record(Xml(url)).get())) << url;
    }
    CComPtr<IMVData> record = Record(Xml("din=5"));
    CComPtr<IMVData> custom;
    record->GetData("pCustomData", &custom);
    // The text looks like a number, but the stored type decides, so the record is refused. The
    // test relies on this edit reaching the bag inside `record`.
    custom->SetStr("dwSenderUin", L"10001");
    EXPECT_FALSE(ParseShareRecord(record.get()));
    // The key is still present but no longer holds a bag, which is an error, unlike the removed
    // key further down.
    record->SetStr("pCustomData", L"not a bag");
    EXPECT_FALSE(ParseShareRecord(record.get()));
    EXPECT_FALSE(ParseShareRecord(nullptr));

    const auto noXml = ParseShareRecord(Record("").get());
    ASSERT_TRUE(noXml);
    EXPECT_EQ(noXml->deviceId, 0u);
    EXPECT_TRUE(noXml->title.empty());
    // The time and random stay in the outer bag, so a record is still returned, with the share's
    // fields at their defaults.
    record->Remove("pCustomData");
    const auto noShare = ParseShareRecord(record.get());
    ASSERT_TRUE(noShare);
    EXPECT_EQ(noShare->sender, 0u);
    EXPECT_EQ(noShare->shareResult, 1u);
}

TEST(DeviceShareRecord, StoredResultIsRead) {
    CComPtr<IMVData> record = Record(Xml("din=5"));
    CComPtr<IMVData> custom;
    record->GetData("pCustomData", &custom);
    custom->SetDWord("nDeviceShareResult", 2);
    EXPECT_EQ(ParseShareRecord(record.get())->shareResult, 2u);
}

TEST(DeviceShareRecord, XmlTextsPastTheLimitsMakeNoNode) {
    CComPtr<IMVXmlNode> node;
    EXPECT_EQ(Util::Xml::ParseXmlNode("<a><b>", &node), E_INVALIDARG);
    EXPECT_EQ(Util::Xml::ParseXmlNode("", &node), E_INVALIDARG);
    std::string deep;
    // Builds one level more than the limit allows.
    for (unsigned i = 0; i < Util::Xml::kMaxXmlDepth + 1; ++i) deep += "<a>";
    for (unsigned i = 0; i < Util::Xml::kMaxXmlDepth + 1; ++i) deep += "</a>";
    EXPECT_EQ(Util::Xml::ParseXmlNode(deep, &node), E_INVALIDARG);
    // Dropping the first "<a>" (3 characters) and the last "</a>" (4 characters) takes away one
    // level, leaving exactly kMaxXmlDepth, which parses.
    EXPECT_EQ(Util::Xml::ParseXmlNode(deep.substr(3, deep.size() - 7), &node), S_OK);
    // The spaces alone fill the size limit, and the seven characters of the tags take the text
    // past it.
    EXPECT_EQ(Util::Xml::ParseXmlNode("<a>" + std::string(Util::Xml::kMaxXmlTextSize, ' ') + "</a>", &node),
              E_INVALIDARG);
    // The parse at the allowed depth had filled `node`, so this also shows that a later failure
    // does not leave the old node behind.
    EXPECT_FALSE(node);
}

TEST(DeviceShareRecord, CoverOnlyFromTheConfiguredImageHost) {
    constexpr const wchar_t* kConfigured = L"https://device-icons.test/00/00/00/07/7.png";
    struct Case {
        const wchar_t* url;
        bool allowed;
    };
    // The refused web links differ from the configured one in scheme, port or host. The longer
    // host name shows that the whole authority is compared and not just its beginning, and the "@"
    // link is refused for having a user part.
    const Case cases[] = {
        {L"https://device-icons.test/a.png", true},
        {L"HTTPS://Device-Icons.TEST/a.png", true},
        {L"http://device-icons.test/a.png", false},
        {L"https://device-icons.test:8443/a.png", false},
        {L"https://device-icons.test.evil.test/a.png", false},
        {L"https://device-icons.test@evil.test/a.png", false},
        {L"file:///etc/passwd", false},
        {L"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsOnImageHost(c.url, kConfigured), c.allowed) << c.url;
}

}  // namespace
}  // namespace devicewnd
