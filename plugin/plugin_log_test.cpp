/*
 * Captures what the log entries hand to the host's writers and compares it field by field. A sink
 * installs itself as the process-wide log sink for its lifetime, and each log call should add one
 * entry to it. The first test walks the levels through the plain entry, the second compares the
 * ready-text and AV entries.
 */
#include "plugin/plugin_log.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/host/host_log.h"
#include "platform/host/mv_string.h"

namespace {

// The tag and text are owned copies, but the record's file and function pointers still point to
// the caller's strings.
struct Written {
    tagLogObj record;
    std::wstring tag, text;
    bool av;
};

class CapturingSink : public host::ILogSink {
public:
    // The destructor sets the sink to null and does not restore an earlier one, so two sinks must
    // not overlap in time.
    CapturingSink() { host::SetLogSink(this); }
    ~CapturingSink() override { host::SetLogSink(nullptr); }
    void Write(const tagLogObj& record, const wchar_t* tag, const std::wstring& text, bool av) override {
        written.push_back({record, tag, text, av});
    }
    std::vector<Written> written;
};

const wchar_t kFile[] = L"file";
const wchar_t kFunc[] = L"func";

TEST(PluginLogTest, FillsTheRecordAndCountsTheHighResolutionClockFromLevelFour) {
    struct Case {
        int level;
        bool counter;
    };
    // Levels 3 and 4 lie on either side of the counter's threshold.
    for (const Case& c : {Case{1, false}, Case{2, false}, Case{3, false}, Case{4, true}, Case{5, true}}) {
        CapturingSink sink;
        plugin::PluginLog(kFile, 42, kFunc, c.level, L"CNEXEngine", L"login %d of %ls", 3, L"10001");
        ASSERT_EQ(sink.written.size(), 1u);
        const Written& w = sink.written[0];
        EXPECT_EQ(w.record.dwLevel, static_cast<uint32_t>(c.level));
        EXPECT_EQ(w.record.dwLine, 42u);
        EXPECT_EQ(w.record.pszFile, kFile);  // the caller's texts themselves
        EXPECT_EQ(w.record.pszFunc, kFunc);
        EXPECT_EQ(w.record.llCounter != 0, c.counter) << c.level;
        // The OR is 0 only if each of the three fields is 0.
        EXPECT_EQ(w.record.dwZero12 | w.record.dwWord24 | w.record.dwZero60, 0u);
        EXPECT_EQ(w.tag, L"CNEXEngine");
        EXPECT_EQ(w.text, L"login 3 of 10001");
        EXPECT_FALSE(w.av);
    }
}

TEST(PluginLogTest, ReadyTextAndAvEntriesReachTheirWriters) {
    CapturingSink sink;
    // The CMVStringW argument selects the overload that is not variadic.
    plugin::PluginLog(kFile, 1, kFunc, 2, L"Check", L"%ls", CMVStringW(L"ready-made"));
    plugin::MVAVLog_DoLog(kFile, 2, kFunc, 4, L"callexit", L"100% text");
    int object = 0;
    plugin::MVAVLog_DoLog(kFile, 3, kFunc, 4, 77, &object, L"av", L"n=%d", 5);
    ASSERT_EQ(sink.written.size(), 3u);
    EXPECT_EQ(sink.written[0].text, L"ready-made");
    EXPECT_FALSE(sink.written[0].av);
    EXPECT_EQ(sink.written[1].text, L"100% text");  // a text is never taken as a format
    EXPECT_TRUE(sink.written[1].av);
    EXPECT_NE(sink.written[1].record.llCounter, 0);
    const tagLogObj& r = sink.written[2].record;
    EXPECT_EQ(r.dwWord24, 77u);
    EXPECT_EQ(r.pObject, &object);
    EXPECT_EQ(r.llTime, 0);
    // Also level 4, yet without a counter, unlike the AV text entry above: this entry never sets
    // it.
    EXPECT_EQ(r.llCounter, 0);
    EXPECT_EQ(sink.written[2].text, L"n=5");
}

}  // namespace
