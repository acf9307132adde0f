// Result codes of the COM stand-in, with their Windows values so that logged and compared codes match.
#pragma once

#include <cstdint>

using HRESULT = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using UINT = uint32_t;
using LCID = uint32_t;
using DISPID = int32_t;
using WORD = uint16_t;

// Failure codes have the top bit set, beyond the positive range of int32_t. The cast wraps them to
// negative numbers, 0x80004005 becoming -2147467259, and that sign is what SUCCEEDED and FAILED
// test.
constexpr HRESULT MakeHr(uint32_t value) { return static_cast<HRESULT>(value); }

inline constexpr HRESULT S_OK = 0;
// A success code too: SUCCEEDED(S_FALSE) is true, so comparing with S_OK is the stricter test.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHr(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHr(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHr(0x80004003);
inline constexpr HRESULT E_FAIL = MakeHr(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHr(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = MakeHr(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHr(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHr(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHr(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHr(0x80040111);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHr(0x8002000B);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHr(0x80020003);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHr(0x80020006);

inline constexpr uint32_t ERROR_NOT_FOUND = 1168;
// Keeps the low 16 bits and puts them under 0x8007: ERROR_NOT_FOUND, 1168 or 0x490, becomes
// 0x80070490. Zero has to stay S_OK, since 0x80070000 would read as a failure.
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t error) {
    return error == 0 ? S_OK : MakeHr((error & 0xFFFF) | 0x80070000);
}

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
