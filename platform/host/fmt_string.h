// CFmtString: the host's text with named placeholders. A placeholder is the property's name between
// two '$' ("$DEVICENAME$"), as the string table writes them; DoFormat puts each property's value in
// for every occurrence and leaves placeholders of unknown names as they are. A value with one owner.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/host/mv_string.h"

class CFmtString {
public:
    void PropertyStr(const wchar_t* name, const wchar_t* value);
    // The value printed with `format` (a printf format of one unsigned long, "%lu").
    void PropertyDWord(const wchar_t* name, const wchar_t* format, uint32_t value);
    CMVStringW DoFormat(const wchar_t* pattern) const;

private:
    std::map<std::wstring, std::wstring> m_properties;
};
