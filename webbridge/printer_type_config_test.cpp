/*
 * Checks which script texts give a support list and what the entries hold. One test reads a good
 * list field by field; the other runs a table of texts with damaged markers, shapes and types,
 * where a failed parse and an empty list are different results.
 */
#include "webbridge/printer_type_config.h"

#include <gtest/gtest.h>

namespace webbridge {
namespace {

// Puts JSON between the two markers, with script text before and after them that the parser has to
// skip.
std::string Script(const std::string& json) {
    return "var AMDATA={};AMDATA[\"25-HP_CONFIG\"] = " + json + ";window._Callback && window._Callback();";
}

TEST(PrinterTypeConfigTest, TheSupportListSitsBetweenTheTwoMarkers) {
    const auto list = ParseTypeConfig(Script(
        R"({"support_list":[{"MakeAndModel":"Jet 1","ProductNumber":"P1","tip_url":"http://t/1","tip_url2":"http://t/2"},)"
        R"({"MakeAndModel":"Jet 2","ProductNumber":"P2"}]})"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].MakeAndModel, "Jet 1");
    EXPECT_EQ((*list)[0].tip_url2, "http://t/2");
    EXPECT_EQ((*list)[1].ProductNumber, "P2");
    // The second entry has no tip addresses; a field that is not there reads as empty text and
    // does not fail the entry.
    EXPECT_TRUE((*list)[1].tip_url.empty());
}

TEST(PrinterTypeConfigTest, MarkersAndShapesDecideWhatIsRead) {
    struct Case {
        std::string text;
        // No value means the parse must fail; 0 means it must succeed with an empty list.
        std::optional<size_t> entries;
    };
    const std::string one = R"({"support_list":[{"MakeAndModel":"J","ProductNumber":"P"}]})";
    const Case cases[] = {
        {Script(one), 1},
        {Script(one) + ";window._Callback", std::nullopt},  // the last end marker counts
        {one + ";window._Callback", std::nullopt},         // no begin marker
        {"AMDATA[\"25-HP_CONFIG\"] = " + one, std::nullopt},  // no end marker
        {";window._CallbackAMDATA[\"25-HP_CONFIG\"] = " + one, std::nullopt},  // end before begin
        {Script("{}"), 0},
        {Script("null"), 0},
        {Script(R"({"support_list":{}})"), std::nullopt},
        {Script(R"({"support_list":[1]})"), std::nullopt},
        {Script(R"({"support_list":[{"MakeAndModel":5}]})"), std::nullopt},
        {Script("[1,2]"), std::nullopt},
        {Script("{broken"), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto list = ParseTypeConfig(c.text);
        // Asserted first, so that both sides hold a value when the sizes are compared.
        ASSERT_EQ(list.has_value(), c.entries.has_value()) << c.text;
        if (list) EXPECT_EQ(list->size(), *c.entries) << c.text;
    }
}

}  // namespace
}  // namespace webbridge
