// The web control element's part: the web control interface over a WebView, which it makes on the
// first navigate. It turns the view's events into the element's events 66537, 66540 and 66541 and
// shows the error page after a failed load. Main loop only (asserted).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/host/ui/element_part.h"
#include "platform/host/ui/web_control_interface.h"
#include "platform/host/ui/web_view.h"

namespace ui {

// True for names like "onFunctionCallback" or "app.cb_2": identifiers joined by dots.
bool IsPlainDottedName(const std::wstring& name);
// The text with &, <, >, " and ' written as character references.
std::wstring EscapeHtml(const std::wstring& text);

class WebControl final : public IRDWebControl, public ElementPart, private WebViewEvents {
public:
    explicit WebControl(Element& element) : m_element(element) {}

    // The view, null before the first navigate (for snapshots and tests).
    WebView* View() const { return m_view.get(); }

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Navigate(const wchar_t* url) override;
    HRESULT CallPageFunction(const wchar_t* name, uint32_t count, const BSTR* args) override;
    HRESULT SetHidden(bool hidden) override;
    HRESULT SetErrorImage(const wchar_t* path) override;
    HRESULT SetErrorText(const wchar_t* text) override;
    HRESULT SetOption(uint32_t number, bool on) override;

    void* CastTo(REFIID iid) override;
    std::string DumpState() const override;
    void OnDestroyed() override { m_view.reset(); }
    bool Picture(int32_t cx, int32_t cy, std::vector<uint8_t>& png) override {
        return m_view && m_view->Capture(cx, cy, png);
    }

private:
    bool BeforeNavigate(const std::wstring& url, const std::wstring& origin) override;
    void NavigateComplete(const std::wstring& url, int32_t status) override;
    void LoadFailed(const std::wstring& url) override;

    Element& m_element;
    std::unique_ptr<WebView> m_view;
    std::wstring m_strUrl;  // the last navigate's
    std::wstring m_strErrorImage;
    std::wstring m_strErrorText;
    std::map<uint32_t, bool> m_options;
};

}  // namespace ui
