/*
 * Checks the parser on literal texts, then the built module through the host's loader. The second
 * test redirects the system root to a temporary folder and rewrites its stat file before each
 * call, so the expected shares follow from known counters. Its steps depend on their order,
 * because each measured one starts from the reading before it.
 */
#include "modules/korvelo/load_meter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/system_files.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/com/com_ptr.h"
#include "platform/host/host_files.h"
#include "platform/host/mv_string.h"
#include "platform/host/safe_load_library.h"

namespace korvelo {
namespace {

TEST(LoadMeterTest, CountsEveryCpuTimeButIdleAndWaitAsBusy) {
    struct Case {
        const char* text;
        std::optional<LoadMeter::CpuTotals> totals;
    };
    // In the first case busy is 10+20+30+6+7+8 = 81 and the total adds 400 and 50 to give 531,
    // while the guest fields 90 and 100 stay out. The case with the huge number wraps the 64-bit
    // sum at its second field.
    const Case cases[] = {
        {"cpu  10 20 30 400 50 6 7 8 90 100\ncpu0 1 2 3 4 5 6 7 8 9 10\n", LoadMeter::CpuTotals{81, 531}},
        {"cpu 1 0 1 2\n", LoadMeter::CpuTotals{2, 4}},
        {"cpu0 1 2 3 4\n", std::nullopt},
        {"cpu 0 0 0 0 0\n", std::nullopt},
        {"intr 5\ncpu 1 2 3 4\n", std::nullopt},
        {"cpu 18446744073709551615 1 1 1\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto totals = LoadMeter::ParseProcStat(c.text);
        ASSERT_EQ(totals.has_value(), c.totals.has_value());
        if (!totals) continue;
        EXPECT_EQ(totals->busy, c.totals->busy);
        EXPECT_EQ(totals->total, c.totals->total);
    }
}

// The meter as the host makes it: libKorvelo.so from the plug-in's bin folder, measuring a
// /proc/stat fixture, with the module's own figure queue.
TEST(LoadMeterTest, ReportsTheBusyShareSinceTheLastCallAfterTheQueuedFigures) {
    vx::testing::ScopedTempDir dir{"nex_load_meter"};
    host::SetHostDataFolder(dir.Path() + "/host");
    std::filesystem::create_directories(dir.Path() + "/host/plugins/NEX");
    std::filesystem::create_directory_symlink(NEX_PLUGIN_BIN_DIR, dir.Path() + "/host/plugins/NEX/bin");
    std::filesystem::create_directories(dir.Path() + "/root/proc");
    vx::SetSystemRoot(dir.Path() + "/root");
    auto writeStat = [&](const char* line) { std::ofstream(dir.Path() + "/root/proc/stat") << line; };
    // The file must be there before the meter is made, since the constructor takes the base
    // reading from it: 200 busy of 1000.
    writeStat("cpu 100 0 100 800 0 0 0 0\n");

    CComPtr<ILoadMeter> meter;
    ASSERT_EQ(Util::Com::CreateObjectFromDllFile(L"Korvelo.dll", kLoadMeterClsid, ILoadMeter::kIid,
                                                 reinterpret_cast<void**>(&meter)),
              S_OK);
    // This load must reach the same module instance as the meter, because the queue is a global
    // inside it.
    HMODULE module = Util::Sys::SafeLoadLibrary(
        Util::Convert::Utf8ToWS(dir.Path() + "/host/plugins/NEX/bin/Korvelo.dll").c_str());
    auto queue = reinterpret_cast<QueueLoadFigureFn>(GetProcAddress(module, "QueueLoadFigure"));
    ASSERT_NE(queue, nullptr);
    queue(7500);
    queue(12);

    struct Step {
        const char* stat;  // written before the call; null: the file is gone
        HRESULT result;
        uint32_t word;  // what the preset 10000 became
    };
    // The first two calls use up the queue without measuring. Then busy grows by 200 of 400 for
    // 5000, the idle and wait step adds 500 to the total and none to busy for 0, and the last
    // readable step adds 400 to both for 10000.
    const Step steps[] = {
        {"cpu 100 0 100 800 0 0 0 0\n", S_OK, 7500},
        {"cpu 100 0 100 800 0 0 0 0\n", S_OK, 12},
        {"cpu 200 0 200 1000 0 0 0 0\n", S_OK, 5000},
        {"cpu 200 0 200 1000 0 0 0 0\n", S_FALSE, 10000},  // no time passed
        {"cpu 200 0 200 1400 100 0 0 0\n", S_OK, 0},
        {"cpu 500 0 300 1400 100 0 0 0\n", S_OK, 10000},
        {nullptr, E_FAIL, 10000},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.stat ? s.stat : "no /proc/stat");
        if (s.stat) {
            writeStat(s.stat);
        } else {
            std::filesystem::remove(dir.Path() + "/root/proc/stat");
        }
        // Presetting the word shows that the S_FALSE and E_FAIL calls leave it untouched.
        uint32_t word = kFullLoad;
        EXPECT_EQ(meter->ReportLoad(&word), s.result);
        EXPECT_EQ(word, s.word);
    }
    vx::SetSystemRoot("");
}

}  // namespace
}  // namespace korvelo
