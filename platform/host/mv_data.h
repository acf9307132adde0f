// Host property bags: IMVData (keys with explicitly typed values, in the order the keys were first
// set; setting a key again keeps its place), IMVArray (a list of bags, or of host objects such as
// message packs) and IMVBuffer (bytes). Keys
// are Hungarian names; the prefix is a convention, not a type tag. A read of a missing key fails
// (E_FAIL) and leaves a value's target alone (an object's is null), a read with another type's
// operation fails (E_INVALIDARG), except that GetStr gives an integer's decimal text and
// GetInterface answers for any object value.
// Object values (nested bags, arrays, interfaces) are held with a reference and shared, not copied.
// `Serialize`/`Deserialize` is the one byte form (tagged, length-prefixed, bounds-checked; damaged
// bytes give an error, never a partial bag). Interface values and object items live only in the
// process: the byte form leaves them out and logs each one left out. `Dump` shows the length of the
// secret keys' values, never their bytes.
// A bag is not locked: one thread uses it at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "platform/host/mv_string.h"

struct IMVData;

struct IMVBuffer : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{04AD9AE4-F179-4A7B-A640-0CB8EA74A071}");
    virtual HRESULT SetContent(const uint8_t* data, uint32_t length) = 0;
    virtual const uint8_t* GetData() = 0;
    virtual uint32_t GetSize() = 0;
};

struct IMVArray : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{6E1F6C8A-3D52-4E0B-9B57-2C4B0F8E1A61}");
    virtual uint32_t GetCount() = 0;
    // E_INVALIDARG past the end; E_NOINTERFACE for an item that is an object, not a bag.
    virtual HRESULT GetItem(uint32_t index, IMVData** item) = 0;
    virtual HRESULT Append(IMVData* item) = 0;
    // An object as an item, held with a reference.
    virtual HRESULT AppendObject(IUnknown* item) = 0;
    // Any item, bag or object, queried for `iid`; E_INVALIDARG past the end.
    virtual HRESULT QueryItem(uint32_t index, REFIID iid, void** out) = 0;
};

// The change query ("modification interface") of bags and arrays: whether anything was set, removed
// or appended since the object was made or last loaded from bytes.
struct IMVDataModification : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{FEC7A503-0F81-4B2A-95BB-8BDD6EE30FBC}");
    // Scope 0: the object's own keys or items; kDeep: also every bag and array within it.
    static constexpr uint32_t kDeep = 1;
    virtual HRESULT IsModified(uint32_t scope, BOOL* modified) = 0;
};

struct IMVData : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{9D7C2B1E-5F48-4A36-8E0D-71B3C6A2F594}");
    virtual HRESULT SetDWord(const char* key, uint32_t value) = 0;
    virtual HRESULT SetInt(const char* key, int32_t value) = 0;
    virtual HRESULT SetUInt64(const char* key, uint64_t value) = 0;
    virtual HRESULT SetWord(const char* key, uint16_t value) = 0;
    virtual HRESULT SetBool(const char* key, bool value) = 0;
    virtual HRESULT SetDouble(const char* key, double value) = 0;
    virtual HRESULT SetStr(const char* key, const wchar_t* value) = 0;
    virtual HRESULT SetBuf(const char* key, const uint8_t* data, uint32_t length) = 0;
    virtual HRESULT SetData(const char* key, IMVData* value) = 0;
    virtual HRESULT SetArray(const char* key, IMVArray* value) = 0;
    virtual HRESULT SetByte(const char* key, uint8_t value) = 0;
    // An object of interface `iid` (the caller's pointer of that interface), held with a reference.
    virtual HRESULT SetInterface(const char* key, REFIID iid, IUnknown* value) = 0;

    virtual HRESULT GetDWord(const char* key, uint32_t* value) = 0;
    virtual HRESULT GetInt(const char* key, int32_t* value) = 0;
    virtual HRESULT GetUInt64(const char* key, uint64_t* value) = 0;
    virtual HRESULT GetWord(const char* key, uint16_t* value) = 0;
    virtual HRESULT GetBool(const char* key, bool* value) = 0;
    virtual HRESULT GetDouble(const char* key, double* value) = 0;
    virtual HRESULT GetStr(const char* key, BSTR* value) = 0;
    virtual HRESULT GetBuf(const char* key, IMVBuffer** value) = 0;
    virtual HRESULT GetData(const char* key, IMVData** value) = 0;
    virtual HRESULT GetArray(const char* key, IMVArray** value) = 0;
    virtual HRESULT GetByte(const char* key, uint8_t* value) = 0;
    // The object value of `key` (an interface, a nested bag or an array) queried for `iid`.
    virtual HRESULT GetInterface(const char* key, REFIID iid, void** value) = 0;
    // Sets `key` of `target` to this bag's value of `key`; S_FALSE (target unchanged) when missing.
    virtual HRESULT CopyField(const char* key, IMVData* target) = 0;

    virtual bool Has(const char* key) = 0;
    virtual HRESULT Remove(const char* key) = 0;
    // In the bag's order.
    virtual std::vector<std::string> Keys() = 0;
    // Empty when the bag cannot be written (nested deeper than the byte form allows).
    virtual std::vector<uint8_t> Serialize() = 0;
    // Replaces the bag's content; E_INVALIDARG (content unchanged) for damaged bytes.
    virtual HRESULT Deserialize(const uint8_t* data, size_t length) = 0;
    virtual std::string Dump() = 0;
};

namespace Util::Data {
HRESULT CreateMVData(IMVData** out);
HRESULT CreateMVArray(IMVArray** out);
HRESULT CreateMVBuffer(IMVBuffer** out);
// The text of `key` (an integer as its decimal text); `fallback` when missing or not text.
CMVStringW GetMVDataStr(IMVData* data, const char* key, const wchar_t* fallback = L"");
// Copies the value of `key` from one bag to the other under the same key (objects are shared);
// S_FALSE when `from` has no such key.
HRESULT CopyMVDataField(IMVData* from, IMVData* to, const char* key);
}  // namespace Util::Data

namespace Util::Convert {
// Turns a string bundle into text: every byte value of the bag whose key has no "buf" prefix is
// taken as UTF-8 and stored back as a wide string. Plug-in descriptors fill their bags this way.
HRESULT ConvertMVDataStringBundle(IMVData* data);
}  // namespace Util::Convert
