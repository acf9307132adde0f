/*
 * Keeps the live fakes in creation order, so that a test can reach a control which the installed
 * factory made for other code. The raise methods call straight into the events object given at
 * construction, which must therefore outlive their use.
 */
#include "platform/host/ui/testing/fake_web_control.h"

#include <algorithm>

namespace ui::testing {
namespace {

std::vector<FakeWebControl*>& Live() {
    static std::vector<FakeWebControl*> live;
    return live;
}

}  // namespace

FakeWebControl::FakeWebControl(WebViewEvents& events) : m_events(events) { Live().push_back(this); }

// Erasing by value keeps the order of the rest: with A and then B live, destroying B makes Last
// give A.
FakeWebControl::~FakeWebControl() { std::erase(Live(), this); }

void FakeWebControl::Install() {
    SetWebViewFactory([](WebViewEvents& events) { return std::make_unique<FakeWebControl>(events); });
}

FakeWebControl* FakeWebControl::Last() { return Live().empty() ? nullptr : Live().back(); }

bool FakeWebControl::RaiseBeforeNavigate(const std::wstring& url, const std::wstring& origin) {
    return m_events.BeforeNavigate(url, origin);
}

void FakeWebControl::RaiseNavigateComplete(const std::wstring& url, int32_t status) {
    m_events.NavigateComplete(url, status);
}

void FakeWebControl::RaiseLoadFailed(const std::wstring& url) { m_events.LoadFailed(url); }

}  // namespace ui::testing
