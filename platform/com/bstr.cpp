/*
 * Places each text behind a hidden length header in one malloc block, so the pointer a caller
 * holds is not the one `free` needs.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {
// The prefix is the byte length of the text (as on Windows), stored right before the first character.
constexpr size_t kPrefix = sizeof(uint64_t);  // keeps the characters aligned
uint32_t& PrefixOf(BSTR text) {
    return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(text) - kPrefix);
}
}  // namespace

BSTR SysAllocStringLen(const wchar_t* text, uint32_t length) {
    // Keeps header, text and terminator together within 32 bits, so neither `length + 1` nor the
    // stored byte count can wrap.
    if (length > (UINT32_MAX - kPrefix) / sizeof(wchar_t) - 1) return nullptr;
    char* block = static_cast<char*>(std::malloc(kPrefix + (length + 1) * sizeof(wchar_t)));
    if (!block) return nullptr;
    BSTR result = reinterpret_cast<BSTR>(block + kPrefix);
    // Counts bytes, not characters; embedded zeros are included, the terminator is not.
    PrefixOf(result) = static_cast<uint32_t>(length * sizeof(wchar_t));
    if (text) {
        std::memcpy(result, text, length * sizeof(wchar_t));
    } else {
        std::memset(result, 0, length * sizeof(wchar_t));
    }
    result[length] = L'\0';
    return result;
}

BSTR SysAllocString(const wchar_t* text) {
    return text ? SysAllocStringLen(text, static_cast<uint32_t>(std::wcslen(text))) : nullptr;
}

void SysFreeString(BSTR text) {
    // Steps back over the header to the start of the malloc block, so `text` must come from this
    // family.
    if (text) std::free(reinterpret_cast<char*>(text) - kPrefix);
}

uint32_t SysStringByteLen(BSTR text) { return text ? PrefixOf(text) : 0; }

uint32_t SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(wchar_t); }
