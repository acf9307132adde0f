// BSTR: a length-prefixed, zero-terminated wchar_t text allocated by the SysAllocString family.
// A null BSTR is the empty text. The functions are thread-safe; a BSTR has one owner.
#pragma once

#include <cstdint>

using BSTR = wchar_t*;

BSTR SysAllocString(const wchar_t* text);
BSTR SysAllocStringLen(const wchar_t* text, uint32_t length);
void SysFreeString(BSTR text);
// Characters, without the terminator; 0 for null.
uint32_t SysStringLen(BSTR text);
uint32_t SysStringByteLen(BSTR text);
