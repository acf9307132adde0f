#include "platform/host/ui/web_control.h"

#include <cwctype>

#include "platform/base/log.h"
#include "platform/host/mv_data.h"
#include "platform/host/mv_string.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/ui_thread.h"

namespace ui {
namespace {

constexpr char kTag[] = "WebControl";

bool IsIdentifierStart(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_' || c == L'$'; }
bool IsIdentifierPart(wchar_t c) { return IsIdentifierStart(c) || (c >= L'0' && c <= L'9'); }

CComPtr<IMVData> BagWithUrl(const std::wstring& url) {
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    bag->SetStr("URL", url.c_str());
    return bag;
}

}  // namespace

bool IsPlainDottedName(const std::wstring& name) {
    bool atStart = true;
    for (wchar_t c : name) {
        if (atStart) {
            if (!IsIdentifierStart(c)) return false;
            atStart = false;
        } else if (c == L'.') {
            atStart = true;
        } else if (!IsIdentifierPart(c)) {
            return false;
        }
    }
    return !atStart;
}

std::wstring EscapeHtml(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        switch (c) {
            case L'&': out += L"&amp;"; break;
            case L'<': out += L"&lt;"; break;
            case L'>': out += L"&gt;"; break;
            case L'"': out += L"&quot;"; break;
            case L'\'': out += L"&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

HRESULT WebControl::QueryInterface(REFIID iid, void** out) { return m_element.QueryInterface(iid, out); }
ULONG WebControl::AddRef() { return m_element.AddRef(); }
ULONG WebControl::Release() { return m_element.Release(); }

void* WebControl::CastTo(REFIID iid) { return iid == IID_OF(IRDWebControl) ? static_cast<IRDWebControl*>(this) : nullptr; }

HRESULT WebControl::Navigate(const wchar_t* url) {
    AssertUiThread("WebControl::Navigate");
    if (!url || !*url) return E_INVALIDARG;
    if (m_element.IsDestroyed()) return E_FAIL;
    m_strUrl = url;
    if (!m_view) m_view = MakeWebView(*this);
    if (!m_view) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "no web view to navigate");
        return E_FAIL;
    }
    m_view->Navigate(m_strUrl);
    return S_OK;
}

HRESULT WebControl::CallPageFunction(const wchar_t* name, uint32_t count, const BSTR* args) {
    AssertUiThread("WebControl::CallPageFunction");
    if (!name || (count && !args)) return E_INVALIDARG;
    // Pages may choose their callbacks' names; anything but a plain name could be script.
    if (!IsPlainDottedName(name)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "page function name \"%s\" refused", Util::Convert::Utf8FromWS(name).c_str());
        return E_INVALIDARG;
    }
    if (!m_view) return S_FALSE;  // no page yet: nobody to call
    std::vector<std::wstring> texts;
    for (uint32_t i = 0; i < count; ++i) texts.emplace_back(args[i] ? std::wstring(args[i], SysStringLen(args[i])) : L"");
    m_view->CallFunction(name, texts);
    return S_OK;
}

HRESULT WebControl::SetHidden(bool hidden) { return m_element.SetVisible(!hidden); }

HRESULT WebControl::SetErrorImage(const wchar_t* path) {
    AssertUiThread("WebControl::SetErrorImage");
    m_strErrorImage = path ? path : L"";
    return S_OK;
}

HRESULT WebControl::SetErrorText(const wchar_t* text) {
    AssertUiThread("WebControl::SetErrorText");
    m_strErrorText = text ? text : L"";
    return S_OK;
}

HRESULT WebControl::SetOption(uint32_t number, bool on) {
    AssertUiThread("WebControl::SetOption");
    m_options[number] = on;
    return S_OK;
}

std::string WebControl::DumpState() const {
    std::string out;
    if (!m_strUrl.empty()) out += " url=\"" + Util::Convert::Utf8FromWS(m_strUrl) + "\"";
    for (const auto& [number, on] : m_options) out += " option" + std::to_string(number) + "=" + (on ? "1" : "0");
    return out;
}

bool WebControl::BeforeNavigate(const std::wstring& url, const std::wstring& origin) {
    AssertUiThread("WebControl::BeforeNavigate");
    CComPtr<IMVData> bag = BagWithUrl(url);
    bag->SetStr("strOrigin", origin.c_str());
    bag->SetBool("bCancel", false);
    m_element.RaiseEvent(kWebBeforeNavigate, bag);
    bool cancel = false;
    bag->GetBool("bCancel", &cancel);
    return cancel;
}

void WebControl::NavigateComplete(const std::wstring& url, int32_t status) {
    AssertUiThread("WebControl::NavigateComplete");
    CComPtr<IMVData> bag = BagWithUrl(url);
    bag->SetInt("StatusCode", status);
    m_element.RaiseEvent(kWebNavigateComplete, bag);
}

void WebControl::LoadFailed(const std::wstring& url) {
    AssertUiThread("WebControl::LoadFailed");
    m_element.RaiseEvent(kWebLoadFailed, BagWithUrl(url));
    if (!m_view) return;
    // The error text is the host's or a window's, yet escaped: nothing in it may become markup.
    std::wstring html = L"<!DOCTYPE html><html><body>";
    if (!m_strErrorImage.empty()) html += L"<img src=\"" + EscapeHtml(m_strErrorImage) + L"\">";
    html += L"<p>" + EscapeHtml(m_strErrorText) + L"</p></body></html>";
    m_view->ShowErrorPage(Util::Convert::Utf8FromWS(html));
}

std::unique_ptr<ElementPart> MakeElementPart(Kind kind, Element& element) {
    if (kind == Kind::kWebControl) return std::make_unique<WebControl>(element);
    return nullptr;
}

}  // namespace ui
