/*
 * Runs the reader over good and broken streams cut into pieces of several sizes, and checks the
 * exact text the framing function writes. FeedInPieces drives one reader until the input ends or a
 * call fails, so a case can compare both the messages delivered and the final state.
 */
#include "platform/host/ui/devtools_reader.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

std::vector<Json::Value> FeedInPieces(DevToolsReader& reader, const std::string& bytes, size_t piece, bool& ok) {
    std::vector<Json::Value> out;
    ok = true;
    for (size_t at = 0; ok && at < bytes.size(); at += piece) {
        const std::string part = bytes.substr(at, piece);
        ok = reader.Feed(reinterpret_cast<const uint8_t*>(part.data()), part.size(), out);
    }
    return out;
}

TEST(DevToolsReaderTest, MessagesAreCutAtNulsWhateverThePiecesAndBadOnesBreakTheStream) {
    using namespace std::string_literals;
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // In the cap cases the JSON around the x's takes 8 bytes, so 1016 of them make exactly 1024
    // and 1017 make one too many. The s suffix keeps the NULs inside the literals.
    struct Case {
        const char* what;
        std::string bytes;
        size_t messages;
        bool ok;
    } cases[] = {
        {"two messages", "{\"id\":1,\"result\":{}}\0{\"method\":\"Page.loadEventFired\",\"params\":{}}\0"s, 2, true},
        {"a message still coming", "{\"id\":1}\0{\"id\":"s, 1, true},
        {"a message at the cap", "{\"a\":\"" + std::string(1016, 'x') + "\"}\0"s, 1, true},
        {"a message over the cap", "{\"a\":\"" + std::string(1017, 'x') + "\"}\0"s, 0, false},
        {"no end over the cap", std::string(1025, ' '), 0, false},
        {"an array", "[1]\0"s, 0, false},
        {"no JSON", "{\"id\":\0"s, 0, false},
        {"nesting past the limit", "{\"a\":" + deep + "}\0"s, 0, false},
        {"nothing after a broken one", "[]\0{\"id\":2}\0"s, 0, false},
    };
    for (const Case& c : cases) {
        // Pieces of one byte force each message through the pending buffer; the whole text at once
        // takes the in-place path.
        for (size_t piece : {size_t{1}, size_t{7}, c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            DevToolsReader reader(1024);
            bool ok = false;
            const std::vector<Json::Value> out = FeedInPieces(reader, c.bytes, piece, ok);
            EXPECT_EQ(out.size(), c.messages);
            EXPECT_EQ(ok, c.ok);
            for (const Json::Value& message : out) EXPECT_TRUE(message.isObject());
        }
    }
}

TEST(DevToolsReaderTest, FramingWritesCompactJsonAndANul) {
    Json::Value message;
    message["id"] = 3;
    message["method"] = "Page.navigate";
    message["params"]["url"] = "http://127.0.0.1:1/\u00FC";
    // The NUL is added as a char, since a string built from a plain literal would end before it.
    EXPECT_EQ(FrameDevToolsMessage(message), std::string("{\"id\":3,\"method\":\"Page.navigate\",\"params\":{\"url\":\"http://127.0.0.1:1/\u00FC\"}}") + '\0');
}

}  // namespace
}  // namespace ui
