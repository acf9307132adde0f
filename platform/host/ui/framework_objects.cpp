/*
 * Holds the values and questions that UI code passes around as COM-style objects, without drawing
 * anything. An image or font is checked first and stored only when valid, so a failed call leaves
 * the earlier value in place. Text getters hand out fresh strings that the caller owns. The boxes
 * and the input dialog take their answers from BoxScript, and the input dialog returns its text
 * through the same options object it reads its settings from.
 */
#include "platform/host/ui/framework_objects.h"

#include <cstring>
#include <fstream>

#include "platform/base/log.h"
#include "platform/host/ui/box_script.h"
#include "platform/host/ui/template_loader.h"
#include "platform/host/ui/text_metrics.h"
#include "platform/host/ui/ui_thread.h"

namespace ui {
namespace {

// The caller frees the string with SysFreeString. An empty text gives an empty string, not a null
// pointer.
HRESULT PutText(const std::wstring& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocString(text.c_str());
    return S_OK;
}

// Width and height from a PNG's header chunk.
bool PngSize(const std::string& file, int32_t& cx, int32_t& cy) {
    std::ifstream in(file, std::ios::binary);
    // 24 bytes reach just to the end of the height: signature at 0, chunk type at 12, width at 16,
    // height at 20. A shorter file fails the read and leaves `cx` and `cy` untouched.
    unsigned char head[24] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::memcmp(head, kSignature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) return false;
    // Puts the bytes together most significant first, whatever the machine's own order: 00 00 01
    // 40 gives 320.
    auto be = [&](int at) { return static_cast<int32_t>(head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3]); };
    cx = be(16);
    cy = be(20);
    return true;
}

size_t Utf8Length(wchar_t c) {
    const auto u = static_cast<uint32_t>(c);
    return u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
}

// The longest head of `text` within `limit`: characters, or with `utf8` bytes of its UTF-8 form
// (a character that does not fit whole is left out).
std::wstring CutToLimit(const std::wstring& text, uint32_t limit, bool utf8) {
    if (!utf8) return text.substr(0, limit);
    size_t bytes = 0, count = 0;
    // `count` is not advanced when the sum passes the limit, so it is the number of characters
    // that fit. For "aé€" and limit 4 the sums are 1, 3 and 6, which leaves "aé".
    for (; count < text.size(); ++count) {
        bytes += Utf8Length(text[count]);
        if (bytes > limit) break;
    }
    return text.substr(0, count);
}

}  // namespace

HRESULT ImageObject::LoadFromPath(const wchar_t* path, uint32_t) {
    AssertUiThread("LoadFromPath");
    if (!path) return E_POINTER;
    const std::optional<std::string> file = ResolveResourcePath(path);
    int32_t cx = 0, cy = 0;
    if (!file || !PngSize(*file, cx, cy)) {
        vxsyslog(VXLOG_WARNING, "UI", __LINE__, "image \"%ls\" not loaded", path);
        return E_FAIL;
    }
    // Keeps the path as the caller gave it, not the resolved file name, so GetPath returns what
    // was asked for.
    m_strPath = path;
    m_cx = cx;
    m_cy = cy;
    return S_OK;
}

HRESULT ImageObject::GetPath(BSTR* path) { return PutText(m_strPath, path); }

HRESULT ImageObject::GetSize(int32_t* cx, int32_t* cy) {
    if (!cx || !cy) return E_POINTER;
    *cx = m_cx;
    *cy = m_cy;
    // An empty path marks an object with no image. S_FALSE still passes SUCCEEDED, and the size is
    // then 0 by 0.
    return m_strPath.empty() ? S_FALSE : S_OK;
}

HRESULT FillObject::SetColor(uint32_t argb) {
    AssertUiThread("SetColor");
    m_dwArgb = argb;
    return S_OK;
}

HRESULT FontObject::SetFontName(const wchar_t* name) {
    AssertUiThread("SetFontName");
    if (!name) return E_POINTER;
    if (!IsKnownFont(name)) {
        vxsyslog(VXLOG_WARNING, "UI", __LINE__, "unknown font \"%ls\"", name);
        return E_INVALIDARG;
    }
    m_strName = name;
    return S_OK;
}

HRESULT FontObject::GetFontName(BSTR* name) { return PutText(m_strName, name); }

HRESULT MessageBoxObject::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A plain message box refuses the confirmation interface although its class implements it, so
    // a caller can tell the two kinds apart.
    if (iid == IID_OF(IUnknown) || iid == IID_OF(IRDMessageBox) || (m_bConfirmation && iid == IID_OF(IRDConfirmBox))) {
        *out = static_cast<IRDConfirmBox*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

// The count starts at 0, so whoever creates the object must take a reference before the first
// Release. The local copy is needed because the member is gone after the delete.
ULONG MessageBoxObject::Release() {
    const ULONG left = --m_nRef;
    if (left == 0) delete this;
    return left;
}

HRESULT MessageBoxObject::SetText(const wchar_t* text) {
    m_strText = text ? text : L"";
    return S_OK;
}

HRESULT MessageBoxObject::SetTitle(const wchar_t* title) {
    m_strTitle = title ? title : L"";
    return S_OK;
}

HRESULT MessageBoxObject::SetStyle(uint32_t style) {
    m_dwStyle = style;
    return S_OK;
}

HRESULT MessageBoxObject::DoModal(IRDElement*, int32_t* answer) {
    AssertUiThread("DoModal");
    // Refused before Show, so a bad call puts up no box.
    if (!answer) return E_POINTER;
    *answer = BoxScript::Show(m_bConfirmation ? L"confirmation box" : L"message box", m_strText, m_strTitle, m_dwStyle);
    return S_OK;
}

HRESULT InputDialogObject::DoModal(IMVData* options, IRDElement*, int32_t* result) {
    AssertUiThread("DoModal");
    if (!options || !result) return E_POINTER;
    constexpr int32_t kCancelled = 1;
    *result = BoxScript::Show(L"input dialog", Util::Data::GetMVDataStr(options, "strPromptText").str(),
                              Util::Data::GetMVDataStr(options, "strTitle").str(), 0, kCancelled);
    // On cancel the options are left alone, and "strInputText" keeps what it held before.
    if (*result != kCancelled) {
        std::wstring text = BoxScript::TakeInputText();
        // 0 stands for no limit. The setting is tried as a signed number first; if that fails or
        // is not positive, it is read as an unsigned one.
        uint32_t limit = 0;
        int32_t signedLimit = 0;
        if (SUCCEEDED(options->GetInt("nLimitLength", &signedLimit)) && signedLimit > 0) limit = static_cast<uint32_t>(signedLimit);
        else options->GetDWord("nLimitLength", &limit);
        // Any limit type other than exactly "UTF8", a missing one included, counts characters.
        if (limit) text = CutToLimit(text, limit, Util::Data::GetMVDataStr(options, "strLimitType").str() == L"UTF8");
        options->SetStr("strInputText", text.c_str());
    }
    return S_OK;
}

}  // namespace ui
