// The bridge round trip in real headless Chromium: the test page navigates to a bridge address,
// the hook dispatches it, the answer's page callback starts the next call, 1,000 times in a chain;
// against 1,000 Runtime.evaluate round trips on the same target, the floor of any page-to-host
// exchange over the DevTools pipe. Both answers are checked before anything is timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/base/log.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_string.h"
#include "platform/host/ui/chromium_web_view.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/testing/ui_driver.h"
#include "platform/host/ui/web_control.h"
#include "sim/test_page_server.h"
#include "webbridge/testing/bridge_test_window.h"

namespace {

using ui::testing::UiDriver;
// The benchmark names registered in main spell out this 1000, so a change here needs one there
// too.
constexpr int kChain = 1000;

// Owns both ends of the exchange. Members are destroyed in reverse order, so the window would go
// before the server it loads from; main resets the window even earlier, while the message loops
// still run.
struct Page {
    std::unique_ptr<sim::TestPageServer> server;
    std::unique_ptr<webbridge::testing::BridgeTestWindow> window;

    // Gives null until the control holds a Chromium view. Only the waiting loop in main checks for
    // that; Eval and the benchmarks rely on that loop having finished.
    ui::ChromiumWebView* View() const {
        auto* control = dynamic_cast<ui::WebControl*>(ui::Element::From(window->Control())->Part());
        return control ? dynamic_cast<ui::ChromiumWebView*>(control->View()) : nullptr;
    }
    size_t Hooks() const {
        size_t n = 0;
        UiDriver::OnMain([&] { n = window->beforeNavigates.size(); });
        return n;
    }
    std::string Eval(const std::string& expression) const {
        std::string json;
        UiDriver::OnMain([&] { View()->Evaluate(expression, json); });
        return json;
    }
    // Runs one chain and waits until the page holds every answer.
    bool Chain() const {
        // The list of navigations keeps growing from chain to chain, so the wait counts from here:
        // with 1,000 already recorded, this chain is through at 2,000.
        const size_t before = Hooks();
        UiDriver::OnMain([&] {
            CMVBSTR total(std::to_wstring(kChain).c_str());
            BSTR args[] = {total};
            window->Control()->CallPageFunction(L"startChain", 1, args);
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // The sleep is on the calling thread, outside OnMain, which leaves the main loop free to
        // dispatch the calls being counted.
        while (Hooks() < before + kChain) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // The count shows only that the calls reached the host; the page's own tally shows that
        // the last answer came back as well.
        return Eval("chain.answers") == std::to_string(kChain);
    }
};

Page* g_page = nullptr;

void BM_BridgeRoundTrip(benchmark::State& state) {
    // One untimed chain proves that the bridge answers before the timed ones start.
    if (!g_page->Chain()) {
        state.SkipWithError("the chain did not finish with every answer");
        return;
    }
    for (auto _ : state) {
        if (!g_page->Chain()) state.SkipWithError("chain broken");
    }
    state.SetItemsProcessed(state.iterations() * kChain);
}

void BM_EvaluateRoundTrip(benchmark::State& state) {
    if (g_page->Eval("6*7") != "42") {
        state.SkipWithError("evaluate gave no 42");
        return;
    }
    for (auto _ : state) {
        // All 1,000 evaluations share one hop to the main loop, so the time is that of the round
        // trips and not of thread switches.
        UiDriver::OnMain([&] {
            std::string json;
            for (int i = 0; i < kChain; ++i) g_page->View()->Evaluate("1", json);
        });
    }
    state.SetItemsProcessed(state.iterations() * kChain);
}

}  // namespace

int main(int argc, char** argv) {
    if (ui::ChromiumBrowser::BinaryPath().empty()) {
        std::fprintf(stderr, "no chromium binary installed (scripts/bootstrap.sh installs it)\n");
        return 1;
    }
    vx::SetLogLevel(1);  // the dispatcher logs every call
    Util::Misc::InitAsyncMsgLoops(false);
    Page page;
    page.server = std::make_unique<sim::TestPageServer>();
    UiDriver::OnMain([&] {
        page.window = std::make_unique<webbridge::testing::BridgeTestWindow>();
        page.window->Navigate(Util::Convert::Utf8ToWS(page.server->Origin() + "/page.html"));
    });
    // Evaluate answers in JSON, so the awaited type name carries its own quotes.
    for (std::string ready; ready != "\"function\""; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        UiDriver::OnMain([&] {
            if (page.View()) page.View()->Evaluate("typeof startChain", ready);
        });
    }
    g_page = &page;
    // The work is done on other threads and in the browser's processes, so wall time is measured,
    // not this thread's CPU time.
    benchmark::RegisterBenchmark("BM_BridgeRoundTrip/1000", BM_BridgeRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BM_EvaluateRoundTrip/1000", BM_EvaluateRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The window is destroyed on the main loop, so this must come before the loops shut down.
    UiDriver::OnMain([&] { page.window.reset(); });
    Util::Misc::ShutdownAsyncMsgLoops();
    return 0;
}
