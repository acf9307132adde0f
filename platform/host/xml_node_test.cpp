/*
 * Checks node selection on a document held in memory and the result codes of loading files from a
 * temporary directory. Both tests are tables of inputs with their expected results.
 */
#include "platform/host/xml_node.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/testing/temp_dir.h"
#include "platform/com/com_ptr.h"
#include "platform/host/mv_string.h"

namespace {

// Gives "(none)" when nothing is selected, which a case can tell apart from a node with empty
// text.
std::string TextAt(IMVXmlNode* from, const wchar_t* xpath) {
    CComPtr<IMVXmlNode> node;
    if (FAILED(from->SelectSingleNode(xpath, &node)) || !node) return "(none)";
    CMVBSTR text;
    node->GetText(&text);
    return Util::Convert::Utf8FromWS(text.str());
}

TEST(XmlNodeTest, PathsSelectByTheirPrefixesAsWritten) {
    CComPtr<IMVXmlNode> doc;
    // Prefixes a and c name the same namespace here, yet "//a:y" must miss the element written as
    // c:y.
    ASSERT_EQ(Util::Xml::ParseXmlDocument("<a:root xmlns:a='urn:a' xmlns:b='urn:b'><a:x>1</a:x><b:x>2</b:x>"
                                          "<c:y xmlns:c='urn:a'>3</c:y></a:root>",
                                          4096, 8, &doc),
              S_OK);
    const struct {
        const wchar_t* xpath;
        const char* text;
    } cases[] = {
        {L"//a:x", "1"}, {L"//b:x", "2"}, {L"/a:root/b:x", "2"},
        {L"//a:y", "(none)"},  // the same namespace under another prefix is another name
        {L"//x", "(none)"},    {L"//c:y", "3"},
    };
    for (const auto& c : cases) EXPECT_EQ(TextAt(doc, c.xpath), c.text) << Util::Convert::Utf8FromWS(c.xpath);
    CComPtr<IMVXmlNode> none;
    // The path is cut off inside a predicate, so it must be reported as a bad argument and leave
    // the pointer null.
    EXPECT_EQ(doc->SelectSingleNode(L"//[", &none), E_INVALIDARG);
    EXPECT_FALSE(none);
}

TEST(XmlNodeTest, AFileLoadsWithinItsLimits) {
    vx::testing::ScopedTempDir dir{"nex_xml"};
    const auto write = [&](const std::string& name, const std::string& text) {
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before its path is returned.
        std::ofstream(dir.Path() + "/" + name, std::ios::binary) << text;
        return Util::Convert::Utf8ToWS(dir.Path() + "/" + name);
    };
    std::string deep;
    for (unsigned i = 0; i < Util::FS::kMaxXmlFileDepth; ++i) deep += "<d>";
    // The text in big.xml alone fills the limit, and its tags put the file 7 bytes past it.
    const struct {
        std::wstring path;
        HRESULT hr;
    } cases[] = {
        {write("ok.xml", "<r><x>1</x></r>"), S_OK},
        {write("broken.xml", "<r><x>1</r>"), E_INVALIDARG},
        {write("deep.xml", deep), E_INVALIDARG},
        {write("big.xml", "<r>" + std::string(Util::FS::kMaxXmlFileSize, 'x') + "</r>"), E_FAIL},
        {Util::Convert::Utf8ToWS(dir.Path() + "/missing.xml"), E_FAIL},
    };
    for (const auto& c : cases) {
        CComPtr<IMVXmlNode> doc;
        EXPECT_EQ(Util::FS::LoadXmlByName(c.path, &doc), c.hr) << Util::Convert::Utf8FromWS(c.path);
        // A node may come back only with S_OK.
        EXPECT_EQ(static_cast<bool>(doc), c.hr == S_OK);
    }
}

}  // namespace
