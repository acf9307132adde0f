// CFmtString: the host's "$NAME$" formatter. Values are given by name, then DoFormat fills every
// "$NAME$" of a template whose name has a value and leaves other text as it is. Plain value.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CFmtString {
public:
    void PropertyStr(const std::wstring& name, const std::wstring& value) { m_values[name] = value; }
    // `format` is a printf format of one unsigned 32-bit value ("%lu").
    void PropertyDWord(const std::wstring& name, const wchar_t* format, uint32_t value);
    std::wstring DoFormat(const std::wstring& pattern) const;

private:
    std::map<std::wstring, std::wstring> m_values;
};
