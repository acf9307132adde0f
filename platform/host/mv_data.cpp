/*
 * Holds typed values by key in insertion order, shares nested bags, arrays and objects by
 * reference, and turns the whole tree into bytes, a readable dump or a yes-or-no answer about
 * changes. A bag stores each value in a variant whose index serves as its type tag, so setters,
 * getters, field copies, the writer, the reader and the dump all depend on one list of types. Bags
 * and arrays recurse into each other, and each recursion carries a depth that ends it at a fixed
 * limit. Setting, removing and appending raise the object's own change flag, while loading from
 * bytes fills the storage directly and leaves the flag down. The free functions at the end create
 * the objects and build small helpers on the public interfaces.
 */
#include "platform/host/mv_data.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <variant>

#include "platform/base/log.h"
#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"

namespace {

// Values of these keys are secrets: a dump shows their length only.
bool IsSecretKey(const std::string& key) {
    static const char* const kSecrets[] = {"string_skey", "bytes_tinyid_a2", "strWebPass", "strSoftapPass",
                                           "bufBroadcastKey"};
    // The match is exact and case-sensitive. The dump asks for every key it prints, so a listed
    // key inside a nested bag is recognised as well.
    for (const char* s : kSecrets) {
        if (key == s) return true;
    }
    return false;
}

// Owns a copy of its bytes. The pointer from GetData points into that copy, so it holds only until
// the next SetContent or the end of the object.
class MVBuffer final : public com::HostObject<IMVBuffer> {
public:
    HRESULT SetContent(const uint8_t* data, uint32_t length) override {
        // A null pointer is accepted with length 0, which empties the buffer. GetBuf relies on
        // this, because data() of an empty vector may be null.
        if (!data && length) return E_POINTER;
        m_bytes.assign(data, data + length);
        return S_OK;
    }
    const uint8_t* GetData() override { return m_bytes.data(); }
    uint32_t GetSize() override { return static_cast<uint32_t>(m_bytes.size()); }

private:
    std::vector<uint8_t> m_bytes;
};

// Bags and arrays check each other for changes, so both overloads are declared before either
// class. Their bodies follow the classes, where the casts to the concrete types can compile.
bool NestedModified(IMVData* bag, int depth);
bool NestedModified(IMVArray* array, int depth);

// Nesting deeper than this is refused by the reader and the writer, and ends the other walks.
constexpr int kMaxDepth = 16;

// A bag or an array with its change flag: it answers the change query beside its own interface.
template <class Interface>
class Tracked : public com::HostObject<Interface>, public IMVDataModification {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        // The object has two IUnknown bases, one through each interface. The cast picks the
        // address of the change interface, which differs from that of the main one; returning
        // plain `this` would hand the caller the wrong vtable.
        if (out && iid == IID_OF(IMVDataModification)) {
            *out = static_cast<IMVDataModification*>(this);
            AddRef();
            return S_OK;
        }
        return com::HostObject<Interface>::QueryInterface(iid, out);
    }
    // Both bases declare AddRef and Release. Forwarding them to the host object gives one
    // reference count whichever interface pointer the caller holds.
    ULONG AddRef() override { return com::HostObject<Interface>::AddRef(); }
    ULONG Release() override { return com::HostObject<Interface>::Release(); }
    // Without kDeep the answer is this object's own flag. With it the walk starts at depth 0 and
    // stops at the first change found. Other bits of `scope` are ignored.
    HRESULT IsModified(uint32_t scope, BOOL* modified) override {
        if (!modified) return E_POINTER;
        *modified = (scope & kDeep) ? Modified(0) : m_bModified;
        return S_OK;
    }
    // Whether this or anything within changed; a walk past the depth limit (a bag within itself)
    // counts as changed.
    virtual bool Modified(int depth) = 0;

protected:
    bool m_bModified = false;
};

// Each item keeps an IUnknown, and a bag item also keeps its IMVData pointer. That second pointer
// is what tells bags from objects, so GetItem, Modified and Bags need no interface query.
class MVArray final : public Tracked<IMVArray> {
public:
    uint32_t GetCount() override { return static_cast<uint32_t>(m_items.size()); }
    HRESULT GetItem(uint32_t index, IMVData** item) override {
        if (!item) return E_POINTER;
        *item = nullptr;
        // The index counts bags and objects together, so an object item still takes up a position
        // that GetItem refuses.
        if (index >= m_items.size()) return E_INVALIDARG;
        if (!m_items[index].bag) return E_NOINTERFACE;
        *item = m_items[index].bag.get();
        (*item)->AddRef();
        return S_OK;
    }
    HRESULT Append(IMVData* item) override {
        if (!item) return E_POINTER;
        // Both members refer to the same bag. Filling `object` as well lets QueryItem treat every
        // item alike, with no case for bags.
        m_items.push_back({CComPtr<IMVData>(item), CComPtr<IUnknown>(item)});
        m_bModified = true;
        return S_OK;
    }
    HRESULT AppendObject(IUnknown* item) override {
        if (!item) return E_POINTER;
        m_items.push_back({CComPtr<IMVData>(), CComPtr<IUnknown>(item)});
        m_bModified = true;
        return S_OK;
    }
    HRESULT QueryItem(uint32_t index, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (index >= m_items.size()) return E_INVALIDARG;
        return m_items[index].object->QueryInterface(iid, out);
    }
    bool Modified(int depth) override {
        // The depth test is what ends the walk over a cycle. A bag that holds itself is visited at
        // depths 0 to 16, and the call at depth 17 returns true.
        if (m_bModified || depth > kMaxDepth) return true;
        for (const Item& item : m_items) {
            // Only bags are searched. An object item counts as a change when it is appended,
            // through the array's own flag, but what happens inside it later is not seen.
            if (item.bag && NestedModified(item.bag, depth + 1)) return true;
        }
        return false;
    }
    // Items read from bytes: the array is as loaded.
    void Load(CComPtr<IMVData> item) { m_items.push_back({item, CComPtr<IUnknown>(item.get())}); }
    // The bag items in order, null for an object item.
    std::vector<IMVData*> Bags() const {
        // The pointers carry no reference of their own. They are good while the array keeps its
        // items, so use them at once and do not store them.
        std::vector<IMVData*> bags;
        for (const Item& item : m_items) bags.push_back(item.bag.get());
        return bags;
    }

private:
    struct Item {
        CComPtr<IMVData> bag;  // null for an object
        CComPtr<IUnknown> object;
    };
    std::vector<Item> m_items;
};

// An interface value: the object and the interface it was put in under.
struct ObjectRef {
    GUID iid;
    CComPtr<IUnknown> object;
};

// The order must match the alternatives of Value, where the empty state takes index 0 and so the
// tags begin at 1. Add a new type at the end of both lists, since moving one changes the meaning
// of bytes already written. It then also needs a case in CopyField, DumpValue, Write and Read.
enum class Type : uint8_t {
    DWord = 1,
    Int,
    UInt64,
    Word,
    Bool,
    Double,
    Str,
    Buf,
    Data,
    Array,
    Byte,
    Interface
};
using Value = std::variant<std::monostate, uint32_t, int32_t, uint64_t, uint16_t, bool, double, std::wstring,
                           std::vector<uint8_t>, CComPtr<IMVData>, CComPtr<IMVArray>, uint8_t, ObjectRef>;
// Type tags are the variant's indices; the byte form's tags 1-10 are those of files written before
// the 8-bit type (tag 11) came, and interface values (12) never reach it.
static_assert(
    std::is_same_v<std::variant_alternative_t<static_cast<size_t>(Type::Array), Value>, CComPtr<IMVArray>>);
// Together the two checks fail the build when an alternative is inserted ahead of either type
// without the same change in Type.
static_assert(
    std::is_same_v<std::variant_alternative_t<static_cast<size_t>(Type::Interface), Value>, ObjectRef>);

// Values by key in the order keys were first set, with an index for lookups.
class OrderedValues {
public:
    using Entry = std::pair<std::string, Value>;
    // The pointer goes into the vector, so a later Add or Erase may leave it dangling. Use it
    // before changing the set of keys.
    Value* Find(const std::string& key) {
        const auto it = m_index.find(key);
        return it == m_index.end() ? nullptr : &m_entries[it->second].second;
    }
    // False when the key is there already.
    bool Add(std::string key, Value value) {
        // The index is tried first, with the position the entry is about to get. A duplicate
        // therefore returns before the vector is touched, and the earlier value stays.
        if (!m_index.emplace(key, m_entries.size()).second) return false;
        m_entries.emplace_back(std::move(key), std::move(value));
        return true;
    }
    void Set(const std::string& key, Value value) {
        // An existing key has its value replaced where it stands, so its position and index entry
        // stay right even when the type changes.
        if (Value* v = Find(key)) {
            *v = std::move(value);
        } else {
            Add(key, std::move(value));
        }
    }
    bool Erase(const std::string& key) {
        const auto it = m_index.find(key);
        if (it == m_index.end()) return false;
        const size_t at = it->second;
        m_index.erase(it);
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(at));
        // Entries behind the erased one have moved down by one, so their positions must follow.
        // With a, b, c at 0, 1, 2, erasing b leaves a at 0 and takes c from 2 to 1. This visits
        // the whole index, so a removal costs time in proportion to the number of keys.
        for (auto& [k, i] : m_index) {
            if (i > at) --i;
        }
        return true;
    }
    std::vector<Entry>::const_iterator begin() const { return m_entries.begin(); }
    std::vector<Entry>::const_iterator end() const { return m_entries.end(); }

private:
    std::vector<Entry> m_entries;
    std::unordered_map<std::string, size_t> m_index;
};

// The byte form, little-endian: u32 count, then per entry u16 key length, key, u8 type, payload.
// Integers are fixed-width; text is UTF-8 and bytes are raw, each with a u32 length; a nested bag
// is its own byte form with a u32 length; an array is a u32 count of such nested bags. Entries are
// in the bag's order; a key appears once.
class Writer {
public:
    void U8(uint8_t v) { m_out.push_back(v); }
    // Writes the lowest `bytes` bytes of `v`, lowest first, and drops the rest: 0x0102 in two
    // bytes becomes 02 01. A negative int arrives here sign-extended to 64 bits, so -2 in four
    // bytes becomes FE FF FF FF.
    void Le(uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) m_out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Bytes(const void* p, size_t n) {
        Le(n, 4);
        const auto* b = static_cast<const uint8_t*>(p);
        m_out.insert(m_out.end(), b, b + n);
    }
    std::vector<uint8_t>& Out() { return m_out; }

private:
    std::vector<uint8_t> m_out;
};

// Reads a byte run it does not own, which must outlive the reader and any pointer Run gives out.
// m_pos never passes m_n, so the subtraction `m_n - m_pos` used in the bounds checks cannot wrap.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    bool Le(uint64_t& v, int bytes) {
        // Comparing with what is left, rather than adding to the position, keeps the check free of
        // overflow. On failure neither `v` nor the position has changed.
        if (m_n - m_pos < static_cast<size_t>(bytes)) return false;
        v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(m_p[m_pos++]) << (8 * i);
        return true;
    }
    // A length-prefixed run, pointing into the input; nothing is allocated before it is there.
    bool Run(const uint8_t*& p, size_t& n, int lengthBytes = 4) {
        uint64_t len = 0;
        // The prefix is consumed first, so the length is compared with the bytes after it. With 10
        // bytes left and a 4-byte prefix, a length of 6 passes and 7 fails.
        if (!Le(len, lengthBytes) || len > m_n - m_pos) return false;
        p = m_p + m_pos;
        n = static_cast<size_t>(len);
        m_pos += n;
        return true;
    }
    bool AtEnd() const { return m_pos == m_n; }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_pos = 0;
};

class MVData final : public Tracked<IMVData> {
public:
    // The parameter type of each setter selects the variant alternative, and with it the type tag
    // in the byte form. Changing a parameter's type therefore changes what is stored and which
    // getter can read it.
    HRESULT SetDWord(const char* key, uint32_t v) override { return Set(key, v); }
    HRESULT SetInt(const char* key, int32_t v) override { return Set(key, v); }
    HRESULT SetUInt64(const char* key, uint64_t v) override { return Set(key, v); }
    HRESULT SetWord(const char* key, uint16_t v) override { return Set(key, v); }
    HRESULT SetBool(const char* key, bool v) override { return Set(key, v); }
    HRESULT SetDouble(const char* key, double v) override { return Set(key, v); }
    // A null string is stored as an empty one, so the key exists afterwards.
    HRESULT SetStr(const char* key, const wchar_t* v) override { return Set(key, std::wstring(v ? v : L"")); }
    HRESULT SetBuf(const char* key, const uint8_t* data, uint32_t length) override {
        if (!data && length) return E_POINTER;
        return Set(key, std::vector<uint8_t>(data, data + length));
    }
    HRESULT SetData(const char* key, IMVData* v) override {
        return v ? Set(key, CComPtr<IMVData>(v)) : E_POINTER;
    }
    HRESULT SetArray(const char* key, IMVArray* v) override {
        return v ? Set(key, CComPtr<IMVArray>(v)) : E_POINTER;
    }
    HRESULT SetByte(const char* key, uint8_t v) override { return Set(key, v); }
    HRESULT SetInterface(const char* key, REFIID iid, IUnknown* v) override {
        return v ? Set(key, ObjectRef{iid, CComPtr<IUnknown>(v)}) : E_POINTER;
    }

    HRESULT GetDWord(const char* key, uint32_t* v) override { return Get(key, v); }
    HRESULT GetInt(const char* key, int32_t* v) override { return Get(key, v); }
    HRESULT GetUInt64(const char* key, uint64_t* v) override { return Get(key, v); }
    HRESULT GetWord(const char* key, uint16_t* v) override { return Get(key, v); }
    HRESULT GetBool(const char* key, bool* v) override { return Get(key, v); }
    HRESULT GetDouble(const char* key, double* v) override { return Get(key, v); }
    HRESULT GetByte(const char* key, uint8_t* v) override { return Get(key, v); }
    HRESULT GetStr(const char* key, BSTR* v) override {
        if (!key || !v) return E_POINTER;
        const Value* value = Find(key);
        if (!value) return E_FAIL;
        std::wstring text;
        // Text is returned as it is, and the integer types and bool go through IntegerText, so
        // true reads as "1". A double, bytes or an object gives E_INVALIDARG.
        if (const auto* s = std::get_if<std::wstring>(value)) {
            text = *s;
        } else if (!IntegerText(*value, text)) {
            return E_INVALIDARG;
        }
        *v = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
        // The string is a fresh allocation that belongs to the caller, who releases it with
        // SysFreeString.
        return *v ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetBuf(const char* key, IMVBuffer** v) override {
        if (!key || !v) return E_POINTER;
        *v = nullptr;
        const Value* value = Find(key);
        if (!value) return E_FAIL;
        const auto* bytes = std::get_if<std::vector<uint8_t>>(value);
        if (!bytes) return E_INVALIDARG;
        // The caller gets a copy of the bytes, so writing to the buffer does not change the bag.
        // The AddRef that follows is the reference handed over through `v`.
        auto* buffer = new MVBuffer;
        buffer->AddRef();
        buffer->SetContent(bytes->data(), static_cast<uint32_t>(bytes->size()));
        *v = buffer;
        return S_OK;
    }
    HRESULT GetData(const char* key, IMVData** v) override { return GetObject(key, v); }
    HRESULT GetArray(const char* key, IMVArray** v) override { return GetObject(key, v); }
    HRESULT GetInterface(const char* key, REFIID iid, void** v) override {
        if (!key || !v) return E_POINTER;
        *v = nullptr;
        const Value* value = Find(key);
        if (!value) return E_FAIL;
        IUnknown* object = nullptr;
        // A variant holds one alternative, so at most one of these three tests matches. If none
        // does, `object` stays null and the value is not an object.
        if (const auto* ref = std::get_if<ObjectRef>(value)) object = ref->object.get();
        if (const auto* bag = std::get_if<CComPtr<IMVData>>(value)) object = bag->get();
        if (const auto* array = std::get_if<CComPtr<IMVArray>>(value)) object = array->get();
        if (!object) return E_INVALIDARG;
        return object->QueryInterface(iid, v);
    }
    HRESULT CopyField(const char* key, IMVData* target) override {
        if (!key || !target) return E_POINTER;
        const Value* value = Find(key);
        if (!value) return S_FALSE;
        // Goes through the public setters of `target` rather than its storage, so the target needs
        // no cast to MVData, and a target that is one gets its change flag raised.
        return std::visit(
            [key, target](const auto& v) -> HRESULT {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, uint32_t>) return target->SetDWord(key, v);
                if constexpr (std::is_same_v<T, int32_t>) return target->SetInt(key, v);
                if constexpr (std::is_same_v<T, uint64_t>) return target->SetUInt64(key, v);
                if constexpr (std::is_same_v<T, uint16_t>) return target->SetWord(key, v);
                if constexpr (std::is_same_v<T, bool>) return target->SetBool(key, v);
                if constexpr (std::is_same_v<T, double>) return target->SetDouble(key, v);
                if constexpr (std::is_same_v<T, std::wstring>) return target->SetStr(key, v.c_str());
                if constexpr (std::is_same_v<T, std::vector<uint8_t>>)
                    return target->SetBuf(key, v.data(), static_cast<uint32_t>(v.size()));
                if constexpr (std::is_same_v<T, CComPtr<IMVData>>) return target->SetData(key, v);
                if constexpr (std::is_same_v<T, CComPtr<IMVArray>>) return target->SetArray(key, v);
                if constexpr (std::is_same_v<T, uint8_t>) return target->SetByte(key, v);
                if constexpr (std::is_same_v<T, ObjectRef>) return target->SetInterface(key, v.iid, v.object);
                // Reached only for the empty variant, which neither the setters nor the reader
                // store.
                return E_UNEXPECTED;
            },
            *value);
    }

    bool Has(const char* key) override { return key && Find(key); }
    HRESULT Remove(const char* key) override {
        if (!key) return E_POINTER;
        // Removing a missing key is not a change, so the flag stays as it was.
        if (!m_values.Erase(key)) return S_FALSE;
        m_bModified = true;
        return S_OK;
    }
    std::vector<std::string> Keys() override {
        std::vector<std::string> keys;
        for (const auto& [k, v] : m_values) keys.push_back(k);
        return keys;
    }

    std::vector<uint8_t> Serialize() override {
        Writer w;
        // Even an empty bag writes its four-byte count, so an empty result can only mean that
        // writing failed.
        if (!Write(w, 0)) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "bag not serialised: nested deeper than %d", kMaxDepth);
            return {};
        }
        return std::move(w.Out());
    }
    HRESULT Deserialize(const uint8_t* data, size_t length) override {
        if (!data && length) return E_POINTER;
        // Everything is read into a local set and moved in only after the last byte checks out.
        // Reading straight into m_values would leave half a bag behind on damaged input.
        OrderedValues values;
        Reader r(data, length);
        // Bytes left over after the last entry count as damage, and so does empty input, since the
        // count itself needs four bytes.
        if (!Read(r, values, 0) || !r.AtEnd()) return E_INVALIDARG;
        m_values = std::move(values);
        // Nested bags and arrays made by the reader start with their flags down as well, so a deep
        // query right after loading finds no flag raised.
        m_bModified = false;
        return S_OK;
    }
    std::string Dump() override {
        std::string out;
        DumpInto(out, 0);
        return out;
    }

    bool Modified(int depth) override {
        // Each step into a bag or an array adds one to the depth here, so a bag inside an array
        // lies two levels below the bag that holds the array.
        if (m_bModified || depth > kMaxDepth) return true;
        for (const auto& [key, value] : m_values) {
            if (const auto* bag = std::get_if<CComPtr<IMVData>>(&value);
                bag && NestedModified(*bag, depth + 1))
                return true;
            if (const auto* array = std::get_if<CComPtr<IMVArray>>(&value);
                array && NestedModified(*array, depth + 1))
                return true;
        }
        return false;
    }

    void DumpInto(std::string& out, int depth) {
        const std::string indent(static_cast<size_t>(depth) * 2, ' ');
        // Ends the dump of a bag that contains itself, which would otherwise recurse without end.
        if (depth > kMaxDepth) {
            out += indent + "...\n";
            return;
        }
        for (const auto& [key, value] : m_values) {
            out += indent + key + ": ";
            DumpValue(out, key, value, depth);
            out += "\n";
        }
    }

private:
    static constexpr const char* kTag = "MVData";

    // T must be exactly one of the alternatives of Value. The flag goes up on every call, even
    // when the new value equals the old one.
    template <class T>
    HRESULT Set(const char* key, T value) {
        if (!key) return E_POINTER;
        m_values.Set(key, Value(std::move(value)));
        m_bModified = true;
        return S_OK;
    }
    // The stored type must match T exactly, with no conversion between numbers: a key set with
    // SetDWord and read with GetInt gives E_INVALIDARG.
    template <class T>
    HRESULT Get(const char* key, T* out) {
        if (!key || !out) return E_POINTER;
        const Value* value = Find(key);
        if (!value) return E_FAIL;
        const T* typed = std::get_if<T>(value);
        if (!typed) return E_INVALIDARG;
        *out = *typed;
        return S_OK;
    }
    template <class I>
    HRESULT GetObject(const char* key, I** out) {
        if (!key || !out) return E_POINTER;
        *out = nullptr;
        const Value* value = Find(key);
        if (!value) return E_FAIL;
        const auto* typed = std::get_if<CComPtr<I>>(value);
        // The pointer is used without a null check below, because SetData and SetArray refuse null
        // and the reader stores only objects it has made. Any new path into the bag must keep to
        // that.
        if (!typed) return E_INVALIDARG;
        *out = typed->get();
        (*out)->AddRef();
        return S_OK;
    }
    // Builds a std::string from `key`, so callers must have ruled out null before they get here.
    Value* Find(const char* key) { return m_values.Find(key); }

    // Gives the decimal text of an integer, or 1 or 0 for a bool. For any other type it returns
    // false and leaves `text` alone, which GetStr and DumpValue use to go on to their other cases.
    static bool IntegerText(const Value& value, std::wstring& text) {
        if (const auto* v = std::get_if<uint32_t>(&value))
            text = std::to_wstring(*v);
        else if (const auto* v = std::get_if<int32_t>(&value))
            text = std::to_wstring(*v);
        else if (const auto* v = std::get_if<uint64_t>(&value))
            text = std::to_wstring(*v);
        else if (const auto* v = std::get_if<uint16_t>(&value))
            text = std::to_wstring(*v);
        else if (const auto* v = std::get_if<uint8_t>(&value))
            text = std::to_wstring(*v);
        else if (const auto* v = std::get_if<bool>(&value))
            text = *v ? L"1" : L"0";
        else
            return false;
        return true;
    }

    static void DumpValue(std::string& out, const std::string& key, const Value& value, int depth) {
        // Indexed by the variant's index, so the names must stay in the order of Type, with the
        // empty name for the empty state.
        static const char* const kNames[] = {"",    "dword", "int",  "u64",   "word", "bool",  "double",
                                             "str", "buf",   "data", "array", "byte", "object"};
        out += kNames[value.index()];
        out += " ";
        std::wstring text;
        // This test has to come first, because the branches after it print text and bytes in full.
        if (IsSecretKey(key) && (value.index() == static_cast<size_t>(Type::Str) ||
                                 value.index() == static_cast<size_t>(Type::Buf))) {
            // For text this counts wchar_t units, which may be fewer or more than the bytes of its
            // UTF-8 form.
            const size_t n = value.index() == static_cast<size_t>(Type::Str)
                                 ? std::get<std::wstring>(value).size()
                                 : std::get<std::vector<uint8_t>>(value).size();
            out += "(secret, " + std::to_string(n) +
                   (value.index() == static_cast<size_t>(Type::Str) ? " chars)" : " bytes)");
        } else if (IntegerText(value, text)) {
            out += Util::Convert::Utf8FromWS(text);
        } else if (const auto* d = std::get_if<double>(&value)) {
            out += std::to_string(*d);
        } else if (const auto* s = std::get_if<std::wstring>(&value)) {
            out += "\"" + Util::Convert::Utf8FromWS(*s) + "\"";
        } else if (const auto* b = std::get_if<std::vector<uint8_t>>(&value)) {
            static const char kHex[] = "0123456789abcdef";
            for (uint8_t c : *b) {
                // High half first, so the byte 0x3F prints as "3f".
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        } else if (const auto* ref = std::get_if<ObjectRef>(&value)) {
            out += com::FormatGuid(ref->iid);
        } else if (const auto* bag = std::get_if<CComPtr<IMVData>>(&value)) {
            out += "{\n";
            // The cast is unchecked: it takes any IMVData in the tree to be an MVData. The array
            // cast below, the writer and the change walk do the same, so another implementation of
            // either interface could not be stored here without changing them.
            static_cast<MVData*>(bag->get())->DumpInto(out, depth + 1);
            out += std::string(static_cast<size_t>(depth) * 2, ' ') + "}";
        } else if (const auto* array = std::get_if<CComPtr<IMVArray>>(&value)) {
            const std::vector<IMVData*> items = static_cast<MVArray*>(array->get())->Bags();
            out += "[" + std::to_string(items.size()) + "]";
            for (IMVData* item : items) {
                out += "\n" + std::string(static_cast<size_t>(depth + 1) * 2, ' ');
                if (!item) {
                    out += "(object)";
                    continue;
                }
                out += "{\n";
                // The items are indented one step beyond the key and their content two steps,
                // hence depth + 2. Nesting through arrays therefore reaches the dump's depth limit
                // in half as many bags.
                static_cast<MVData*>(item)->DumpInto(out, depth + 2);
                out += std::string(static_cast<size_t>(depth + 1) * 2, ' ') + "}";
            }
        }
    }

    // A nested bag in its own byte form with a u32 length.
    static bool WriteNested(Writer& w, IMVData* bag, int depth) {
        // The length comes before the content and is known only once the content is written, so
        // the nested bag goes into a writer of its own first.
        Writer nested;
        if (!static_cast<MVData*>(bag)->Write(nested, depth + 1)) return false;
        w.Bytes(nested.Out().data(), nested.Out().size());
        return true;
    }

    // False past the depth limit.
    bool Write(Writer& w, int depth) {
        // The outermost bag is depth 0 and depth 16 is still written, so up to 17 bags can lie
        // inside one another. Arrays add no level of their own here. A bag that contains itself
        // ends at this test too.
        if (depth > kMaxDepth) return false;
        // The reader loops exactly as often as the count says, so interface values must be left
        // out of it just as the second loop leaves them out. Counting first also logs each of them
        // once.
        size_t count = 0;
        for (const auto& [key, value] : m_values) {
            if (std::holds_alternative<ObjectRef>(value)) {
                vxsyslog(VXLOG_WARNING, kTag, __LINE__, "interface value \"%s\" left out of the byte form",
                         key.c_str());
            } else {
                ++count;
            }
        }
        w.Le(count, 4);
        for (const auto& [name, value] : m_values) {
            if (std::holds_alternative<ObjectRef>(value)) continue;
            const std::string& key = name;
            w.Le(key.size(), 2);
            for (char c : key) w.U8(static_cast<uint8_t>(c));
            w.U8(static_cast<uint8_t>(value.index()));
            // The visitor must write a payload for every type that gets this far. A new
            // alternative without a branch would write its tag alone, and the reader would take
            // the next entry's bytes for its payload.
            const bool written = std::visit(
                [&w, &key, depth](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, bool>) {
                        w.U8(v ? 1 : 0);
                    } else if constexpr (std::is_same_v<T, double>) {
                        uint64_t bits;
                        // Copies the bit pattern instead of converting the number, so every
                        // double, including infinities and NaN, comes back with the same bits.
                        std::memcpy(&bits, &v, sizeof bits);
                        w.Le(bits, 8);
                    } else if constexpr (std::is_integral_v<T>) {
                        w.Le(static_cast<uint64_t>(v), sizeof(T));
                    } else if constexpr (std::is_same_v<T, std::wstring>) {
                        const std::string utf8 = Util::Convert::Utf8FromWS(v);
                        w.Bytes(utf8.data(), utf8.size());
                    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
                        w.Bytes(v.data(), v.size());
                    } else if constexpr (std::is_same_v<T, CComPtr<IMVData>>) {
                        return WriteNested(w, v, depth);
                    } else if constexpr (std::is_same_v<T, CComPtr<IMVArray>>) {
                        std::vector<IMVData*> items = static_cast<MVArray*>(v.get())->Bags();
                        const size_t objects =
                            static_cast<size_t>(std::count(items.begin(), items.end(), nullptr));
                        if (objects)
                            vxsyslog(VXLOG_WARNING, kTag, __LINE__,
                                     "%zu object items of \"%s\" left out of the byte form", objects,
                                     key.c_str());
                        // Must come before the count is written, so that the count covers bags
                        // only. Later bags move up: an array of bag, object, bag reads back as two
                        // bags at 0 and 1.
                        std::erase(items, nullptr);
                        w.Le(items.size(), 4);
                        for (IMVData* item : items) {
                            if (!WriteNested(w, item, depth)) return false;
                        }
                    }
                    return true;
                },
                value);
            if (!written) return false;
        }
        return true;
    }

    static bool ReadNested(const uint8_t* p, size_t n, int depth, CComPtr<IMVData>& out) {
        auto* bag = new MVData;
        // The holder takes over the bare pointer and the AddRef supplies the reference it later
        // gives back. From then on, a failed read frees the bag through the holder.
        out.Attach(bag);
        bag->AddRef();
        Reader nested(p, n);
        // Reads straight into the new bag's storage, past Set, so its change flag stays down. The
        // nested bytes must be used up exactly, as at the top level.
        return Read(nested, bag->m_values, depth + 1) && nested.AtEnd();
    }

    static bool Read(Reader& r, OrderedValues& values, int depth) {
        if (depth > kMaxDepth) return false;
        uint64_t count = 0;
        if (!r.Le(count, 4)) return false;
        // The count is never used to reserve memory. A false, huge count just runs until the first
        // entry that is not there, and the read fails.
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* p = nullptr;
            size_t n = 0;
            uint64_t type = 0, v = 0;
            if (!r.Run(p, n, 2) || n == 0 || !r.Le(type, 1)) return false;
            // The key is copied now because the cases below reuse `p` and `n` for the payload.
            std::string key(reinterpret_cast<const char*>(p), n);
            Value value;
            switch (static_cast<Type>(type)) {
                case Type::DWord:
                    if (!r.Le(v, 4)) return false;
                    value = static_cast<uint32_t>(v);
                    break;
                case Type::Int:
                    if (!r.Le(v, 4)) return false;
                    // Going through uint32_t drops the upper half before the sign is applied: FE
                    // FF FF FF is read as 0xFFFFFFFE and becomes -2.
                    value = static_cast<int32_t>(static_cast<uint32_t>(v));
                    break;
                case Type::UInt64:
                    if (!r.Le(v, 8)) return false;
                    value = v;
                    break;
                case Type::Word:
                    if (!r.Le(v, 2)) return false;
                    value = static_cast<uint16_t>(v);
                    break;
                case Type::Byte:
                    if (!r.Le(v, 1)) return false;
                    value = static_cast<uint8_t>(v);
                    break;
                case Type::Bool:
                    // Only 0 and 1 are accepted, the two values the writer produces for a bool.
                    if (!r.Le(v, 1) || v > 1) return false;
                    value = v == 1;
                    break;
                case Type::Double: {
                    if (!r.Le(v, 8)) return false;
                    double d;
                    std::memcpy(&d, &v, sizeof d);
                    value = d;
                    break;
                }
                case Type::Str:
                    if (!r.Run(p, n)) return false;
                    value = Util::Convert::Utf8ToWS(std::string(reinterpret_cast<const char*>(p), n));
                    break;
                case Type::Buf:
                    if (!r.Run(p, n)) return false;
                    value = std::vector<uint8_t>(p, p + n);
                    break;
                case Type::Data: {
                    CComPtr<IMVData> bag;
                    if (!r.Run(p, n) || !ReadNested(p, n, depth, bag)) return false;
                    value = bag;
                    break;
                }
                case Type::Array: {
                    uint64_t items = 0;
                    if (!r.Le(items, 4)) return false;
                    auto* array = new MVArray;
                    // Owns the array from here on, so each early return below frees it together
                    // with the items already loaded.
                    CComPtr<IMVArray> holder(array);
                    // As with the entries, nothing is sized by the stored count, and each item
                    // must bring its own length and content or the read stops.
                    for (uint64_t k = 0; k < items; ++k) {
                        CComPtr<IMVData> bag;
                        if (!r.Run(p, n) || !ReadNested(p, n, depth, bag)) return false;
                        array->Load(std::move(bag));
                    }
                    value = holder;
                    break;
                }
                default:
                    // Covers tag 0, the interface tag and unknown ones. An unknown payload has no
                    // known length, so it cannot be skipped and the whole read fails.
                    return false;
            }
            // A repeated key makes the whole input invalid rather than letting the first or the
            // last value win.
            if (!values.Add(std::move(key), std::move(value))) return false;
        }
        return true;
    }

    OrderedValues m_values;
};

bool NestedModified(IMVData* bag, int depth) { return static_cast<MVData*>(bag)->Modified(depth); }
bool NestedModified(IMVArray* array, int depth) { return static_cast<MVArray*>(array)->Modified(depth); }

// The AddRef gives the caller the first reference, to be ended with Release.
template <class Impl, class I>
HRESULT Create(I** out) {
    if (!out) return E_POINTER;
    *out = new Impl;
    (*out)->AddRef();
    return S_OK;
}

}  // namespace

namespace Util::Data {
HRESULT CreateMVData(IMVData** out) { return Create<MVData>(out); }
HRESULT CreateMVArray(IMVArray** out) { return Create<MVArray>(out); }
HRESULT CreateMVBuffer(IMVBuffer** out) { return Create<MVBuffer>(out); }

CMVStringW GetMVDataStr(IMVData* data, const char* key, const wchar_t* fallback) {
    CMVBSTR text;
    // A null bag, a missing key and a value with no text form all give the fallback. A stored
    // empty string does not: it is returned as empty text.
    if (!data || FAILED(data->GetStr(key, &text))) return CMVStringW(fallback);
    return CMVStringW(text.str());
}

HRESULT CopyMVDataField(IMVData* from, IMVData* to, const char* key) {
    // Only `from` is checked here; MVData's CopyField answers for a null `to` or `key` itself,
    // also with E_POINTER.
    return from ? from->CopyField(key, to) : E_POINTER;
}
}  // namespace Util::Data

namespace Util::Convert {
HRESULT ConvertMVDataStringBundle(IMVData* data) {
    if (!data) return E_POINTER;
    // Keys returns a list of its own, so replacing values inside the loop does not disturb it.
    // Each converted key keeps its place in the bag.
    for (const std::string& key : data->Keys()) {
        if (key.starts_with("buf")) continue;
        CComPtr<IMVBuffer> bytes;
        // GetBuf fails for anything but bytes, which leaves numbers, objects and existing text as
        // they are. Running the function again on the same bag therefore changes nothing more.
        if (FAILED(data->GetBuf(key.c_str(), &bytes))) continue;
        const std::string utf8(reinterpret_cast<const char*>(bytes->GetData()), bytes->GetSize());
        // Replaces the bytes under the same key: for a key "strName", the bytes 41 42 become the
        // text "AB", while under "bufName" they stay bytes.
        data->SetStr(key.c_str(), Utf8ToWS(utf8).c_str());
    }
    return S_OK;
}
}  // namespace Util::Convert
