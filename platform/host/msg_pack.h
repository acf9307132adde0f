// Host message packs: what a conversation view shows of a message (its time, its 32-bit random, its
// elements in order and a character format), kept beside the message's data bag in the host's
// message history. Element kinds: 1 text (field "strText"), 3 picture ("strFilePath"), 7 custom (the
// fields its maker gives). The byte form is the bag byte form of mv_data.h, so interface values of
// custom elements stay in the process. A pack is not locked: one thread uses it at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/host/mv_data.h"

struct IMsgPack : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{A1A62363-EF82-4038-8CAF-2069EAF7C065}");
    virtual HRESULT SetTime(uint64_t time) = 0;
    virtual uint64_t GetTime() = 0;
    virtual HRESULT SetRand32(uint32_t rand) = 0;
    virtual uint32_t GetRand32() = 0;
    // The element's fields are held with a reference, not copied.
    virtual HRESULT AddElement(uint32_t kind, IMVData* fields) = 0;
    virtual uint32_t GetElementCount() = 0;
    // E_INVALIDARG past the end.
    virtual HRESULT GetElement(uint32_t index, uint32_t* kind, IMVData** fields) = 0;
    virtual HRESULT SetCharFormat(IMVData* format) = 0;
    // E_FAIL when the pack has none.
    virtual HRESULT GetCharFormat(IMVData** format) = 0;
    // Empty when the pack cannot be written (an element nested deeper than the bag form allows).
    virtual std::vector<uint8_t> Serialize() = 0;
    // Replaces the pack's content; E_INVALIDARG (content unchanged) for damaged bytes.
    virtual HRESULT Deserialize(const uint8_t* data, size_t length) = 0;
};

namespace Util::Msg {
inline constexpr uint32_t kElementText = 1;
inline constexpr uint32_t kElementPicture = 3;
inline constexpr uint32_t kElementCustom = 7;

// An empty pack: time 0, random 0, no elements.
HRESULT CreateMsgPack(IMsgPack** out);
// E_POINTER for a null pack; the getters give 0 for one.
HRESULT SetMsgTime(IMsgPack* pack, uint64_t time);
HRESULT SetMsgRand32(IMsgPack* pack, uint32_t rand);
uint64_t GetMsgTime(IMsgPack* pack);
uint32_t GetMsgRand32(IMsgPack* pack);

// A custom element's type: the kind of element a conversation view asks the plug-in of `module` to
// make for it, and the creation record handed over with the request. Kept in the element's fields
// ("strElementType" in text form, "strModule", "pCreateData"); E_POINTER for null fields.
HRESULT SetCustomElementType(IMVData* fields, REFGUID type, const wchar_t* module, IMVData* record);
// E_FAIL for fields that carry no readable type; `record` is null when none was given.
HRESULT GetCustomElementType(IMVData* fields, GUID* type, IMVData** record);

// The character format of a rich edit, as a caller fills it.
struct CharFormatRichEdit {
    uint32_t cbSize = 92;
    uint32_t dwMask = 0;
    uint32_t dwEffects = 0;
    int32_t yHeight = 0;
    int32_t yOffset = 0;
    uint32_t crTextColor = 0;
    std::wstring szFaceName;
};
// The pack's form of it ("dwMask", "dwEffects", "nHeight", "nOffset", "dwColor", "strFaceName").
HRESULT ConvertCharFormatRichEditToMsgPack(const CharFormatRichEdit& format, IMVData** out);
}  // namespace Util::Msg
