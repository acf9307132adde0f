// The messages tab of a device window with 100 or 100,000 stored messages, the plug-in in the
// stand-in host against the simulated back end: opening the tab until its first page shows, and
// "check more" clicked 30 times, which must stop at the page's entry cap and keep the process's
// memory flat. One size per process (the core's objects live once per process).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/process_memory.h"
#include "tests/msg_page_fixture.h"

namespace {

using namespace tests;

// Four messages a second, their rands all different.
uint32_t TimeOf(uint32_t i) { return 1'767'000'000u + i / 4; }
uint32_t RandOf(uint32_t i) { return (i * 2654435761u) | 1u; }

struct Conversation {
    explicit Conversation(uint32_t messages) {
        StartWithOwnDevice(host, db);
        PluginHost::OnMain([&] {
            for (uint32_t i = 0; i < messages; ++i) {
                devicewnd::TextMessageContent msg(kDevice);
                msg.dwTime = TimeOf(i);
                msg.dwRand = RandOf(i);
                msg.strRawMsg = L"message " + std::to_wstring(i);
                CComPtr<IMVData> bag;
                if (msg.ToMsgData(bag)) devicewnd::SaveDeviceMsg(bag);
            }
        });
        host.Settle();
    }
    PluginHost host{kAccount};
    sim::DeviceDatabase db{host.backend};
};

Conversation& Stored(uint32_t messages) {
    static std::unique_ptr<Conversation> conversation;
    if (!conversation) conversation = std::make_unique<Conversation>(messages);
    return *conversation;
}

uint32_t ItemCount() {
    uint32_t count = 0;
    PluginHost::OnMain([&] {
        if (CComPtr<IRDElement> view = UiDriver::Find(kView)) count = view->GetChildCount();
    });
    return count;
}

void CloseWindow(PluginHost& host) {
    UiDriver::Close(L"NEXMainWnd");
    for (int i = 0; i < 3; ++i) host.Settle();
}

void BM_OpenFirstPage(benchmark::State& state) {
    Conversation& c = Stored(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        OpenMessagesTab(c.host);  // the link, a time line and the newest three
        if (ItemCount() != 5) state.SkipWithError("the first page did not show");
        state.PauseTiming();
        CloseWindow(c.host);
        state.ResumeTiming();
    }
}

// Opens the tab and clicks "check more" up to 30 times, as long as the link is offered; the clicks.
int CheckMoreThirtyTimes(Conversation& c) {
    OpenMessagesTab(c.host);
    int clicks = 0;
    for (int i = 0; i < 30; ++i) {
        bool link = false;
        PluginHost::OnMain([&] { link = UiDriver::Find(kView + L"/HistoryLink") != nullptr; });
        if (!link) break;  // the cap: no more history is offered
        UiDriver::Click(kView + L"/HistoryLink");
        for (int k = 0; k < 3; ++k) c.host.Settle();
        ++clicks;
    }
    return clicks;
}

// A first round fills the view to its cap once (its 100 bubbles are the memory the cap holds); the
// timed round after it must not need more.
void BM_CheckMoreThirtyTimes(benchmark::State& state) {
    Conversation& c = Stored(static_cast<uint32_t>(state.range(0)));
    const long start = bench::PeakRssKiB();
    CheckMoreThirtyTimes(c);
    CloseWindow(c.host);
    const long before = bench::PeakRssKiB();
    for (auto _ : state) {
        state.counters["clicks"] = CheckMoreThirtyTimes(c);
        state.counters["items"] = ItemCount();
        state.PauseTiming();
        CloseWindow(c.host);
        state.ResumeTiming();
    }
    const long after = bench::PeakRssKiB();
    state.counters["first_round_growth_pct"] = 100.0 * static_cast<double>(before - start) / static_cast<double>(start);
    state.counters["peak_rss_growth_pct"] = 100.0 * static_cast<double>(after - before) / static_cast<double>(before);
    state.counters["peak_rss_mib"] = static_cast<double>(after) / 1024.0;
}

BENCHMARK(BM_OpenFirstPage)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckMoreThirtyTimes)->Arg(100)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
