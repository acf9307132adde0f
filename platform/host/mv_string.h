// The host's text types: CMVStringW (a wide string that can hand out a BSTR of itself), CMVBSTR
// (an owned BSTR) and the Util::Convert conversions between UTF-8, wide and the local code page.
// On this platform the local code page is UTF-8, so the "Ansi" pair converts as UTF-8 does.
// Values with one owner; the conversions are thread-safe. Malformed UTF-8 becomes U+FFFD.
#pragma once

#include <string>
#include <utility>

#include "platform/com/bstr.h"

class CMVStringW {
public:
    CMVStringW() = default;
    CMVStringW(const wchar_t* text) : m_str(text ? text : L"") {}  // NOLINT: as the host's string converts
    CMVStringW(std::wstring text) : m_str(std::move(text)) {}      // NOLINT
    CMVStringW(const CMVStringW& o) : m_str(o.m_str) {}
    CMVStringW& operator=(const CMVStringW& o) {
        Set(o.m_str);
        return *this;
    }
    ~CMVStringW() { SysFreeString(m_bstr); }

    const wchar_t* c_str() const { return m_str.c_str(); }
    const std::wstring& str() const { return m_str; }
    size_t GetLength() const { return m_str.size(); }
    bool IsEmpty() const { return m_str.empty(); }
    CMVStringW& operator+=(const std::wstring& more) {
        Set(m_str + more);
        return *this;
    }
    friend bool operator==(const CMVStringW& a, const CMVStringW& b) { return a.m_str == b.m_str; }

    // A BSTR copy that this string owns; valid until the string changes or goes.
    BSTR GetBSTR() const;

private:
    void Set(std::wstring text) {
        SysFreeString(std::exchange(m_bstr, nullptr));
        m_str = std::move(text);
    }
    std::wstring m_str;
    mutable BSTR m_bstr = nullptr;
};

class CMVBSTR {
public:
    CMVBSTR() = default;
    explicit CMVBSTR(const wchar_t* text) : m_bstr(SysAllocString(text)) {}
    CMVBSTR(const CMVBSTR& o) : m_bstr(SysAllocStringLen(o.m_bstr, SysStringLen(o.m_bstr))) {}
    CMVBSTR& operator=(CMVBSTR o) noexcept {
        std::swap(m_bstr, o.m_bstr);
        return *this;
    }
    ~CMVBSTR() { SysFreeString(m_bstr); }

    // The out-argument form: frees what is held first.
    BSTR* operator&() {
        SysFreeString(std::exchange(m_bstr, nullptr));
        return &m_bstr;
    }
    operator BSTR() const { return m_bstr; }  // NOLINT
    uint32_t Length() const { return SysStringLen(m_bstr); }
    std::wstring str() const { return m_bstr ? std::wstring(m_bstr, Length()) : std::wstring(); }

private:
    BSTR m_bstr = nullptr;
};

namespace Util::Convert {
std::wstring Utf8ToWS(const std::string& utf8);
std::string Utf8FromWS(const std::wstring& wide);
std::wstring AnsiToUnicode(const std::string& ansi);
std::string UnicodeToAnsi(const std::wstring& wide);
// The text as UTF-16 code units, little-endian, without terminator: the host's byte form of its
// wide strings wherever a digest or a file needs one.
std::string ToUtf16LE(const std::wstring& wide);
}  // namespace Util::Convert
