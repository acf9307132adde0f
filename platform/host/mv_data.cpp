#include "platform/host/mv_data.h"

#include <cstring>
#include <map>
#include <variant>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"

namespace {

// Values of these keys are secrets: a dump shows their length only.
bool IsSecretKey(const std::string& key) {
    static const char* const kSecrets[] = {"string_skey", "bytes_tinyid_a2", "strWebPass", "strSoftapPass",
                                           "bufBroadcastKey"};
    for (const char* s : kSecrets) {
        if (key == s) return true;
    }
    return false;
}

class MVBuffer final : public com::HostObject<IMVBuffer> {
public:
    HRESULT SetContent(const uint8_t* data, uint32_t length) override {
        if (!data && length) return E_POINTER;
        m_bytes.assign(data, data + length);
        return S_OK;
    }
    const uint8_t* GetData() override { return m_bytes.data(); }
    uint32_t GetSize() override { return static_cast<uint32_t>(m_bytes.size()); }

private:
    std::vector<uint8_t> m_bytes;
};

class MVArray final : public com::HostObject<IMVArray> {
public:
    uint32_t GetCount() override { return static_cast<uint32_t>(m_items.size()); }
    HRESULT GetItem(uint32_t index, IMVData** item) override {
        if (!item) return E_POINTER;
        *item = nullptr;
        if (index >= m_items.size()) return E_INVALIDARG;
        *item = m_items[index].get();
        (*item)->AddRef();
        return S_OK;
    }
    HRESULT Append(IMVData* item) override {
        if (!item) return E_POINTER;
        m_items.emplace_back(item);
        return S_OK;
    }

private:
    std::vector<CComPtr<IMVData>> m_items;
};

enum class Type : uint8_t { DWord = 1, Int, UInt64, Word, Bool, Double, Str, Buf, Data, Array };
using Value = std::variant<std::monostate, uint32_t, int32_t, uint64_t, uint16_t, bool, double, std::wstring,
                           std::vector<uint8_t>, CComPtr<IMVData>, CComPtr<IMVArray>>;
// Type tags are the variant's indices.
static_assert(
    std::is_same_v<std::variant_alternative_t<static_cast<size_t>(Type::Array), Value>, CComPtr<IMVArray>>);

// The byte form, little-endian: u32 count, then per entry u16 key length, key, u8 type, payload.
// Integers are fixed-width; text is UTF-8 and bytes are raw, each with a u32 length; a nested bag
// is its own byte form with a u32 length; an array is a u32 count of such nested bags.
constexpr int kMaxDepth = 16;

class Writer {
public:
    void U8(uint8_t v) { m_out.push_back(v); }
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

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    bool Le(uint64_t& v, int bytes) {
        if (m_n - m_pos < static_cast<size_t>(bytes)) return false;
        v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(m_p[m_pos++]) << (8 * i);
        return true;
    }
    // A length-prefixed run, pointing into the input; nothing is allocated before it is there.
    bool Run(const uint8_t*& p, size_t& n, int lengthBytes = 4) {
        uint64_t len = 0;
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

class MVData final : public com::HostObject<IMVData> {
public:
    HRESULT SetDWord(const char* key, uint32_t v) override { return Set(key, v); }
    HRESULT SetInt(const char* key, int32_t v) override { return Set(key, v); }
    HRESULT SetUInt64(const char* key, uint64_t v) override { return Set(key, v); }
    HRESULT SetWord(const char* key, uint16_t v) override { return Set(key, v); }
    HRESULT SetBool(const char* key, bool v) override { return Set(key, v); }
    HRESULT SetDouble(const char* key, double v) override { return Set(key, v); }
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

    HRESULT GetDWord(const char* key, uint32_t* v) override { return Get(key, v); }
    HRESULT GetInt(const char* key, int32_t* v) override { return Get(key, v); }
    HRESULT GetUInt64(const char* key, uint64_t* v) override { return Get(key, v); }
    HRESULT GetWord(const char* key, uint16_t* v) override { return Get(key, v); }
    HRESULT GetBool(const char* key, bool* v) override { return Get(key, v); }
    HRESULT GetDouble(const char* key, double* v) override { return Get(key, v); }
    HRESULT GetStr(const char* key, BSTR* v) override {
        if (!key || !v) return E_POINTER;
        const Value* value = Find(key);
        if (!value) return E_FAIL;
        std::wstring text;
        if (const auto* s = std::get_if<std::wstring>(value)) {
            text = *s;
        } else if (!IntegerText(*value, text)) {
            return E_INVALIDARG;
        }
        *v = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
        return *v ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetBuf(const char* key, IMVBuffer** v) override {
        if (!key || !v) return E_POINTER;
        *v = nullptr;
        const Value* value = Find(key);
        if (!value) return E_FAIL;
        const auto* bytes = std::get_if<std::vector<uint8_t>>(value);
        if (!bytes) return E_INVALIDARG;
        auto* buffer = new MVBuffer;
        buffer->AddRef();
        buffer->SetContent(bytes->data(), static_cast<uint32_t>(bytes->size()));
        *v = buffer;
        return S_OK;
    }
    HRESULT GetData(const char* key, IMVData** v) override { return GetObject(key, v); }
    HRESULT GetArray(const char* key, IMVArray** v) override { return GetObject(key, v); }

    bool Has(const char* key) override { return key && Find(key); }
    HRESULT Remove(const char* key) override {
        if (!key) return E_POINTER;
        return m_values.erase(key) ? S_OK : S_FALSE;
    }
    std::vector<std::string> Keys() override {
        std::vector<std::string> keys;
        for (const auto& [k, v] : m_values) keys.push_back(k);
        return keys;
    }

    std::vector<uint8_t> Serialize() override {
        Writer w;
        Write(w);
        return std::move(w.Out());
    }
    HRESULT Deserialize(const uint8_t* data, size_t length) override {
        if (!data && length) return E_POINTER;
        std::map<std::string, Value> values;
        Reader r(data, length);
        if (!Read(r, values, 0) || !r.AtEnd()) return E_INVALIDARG;
        m_values = std::move(values);
        return S_OK;
    }
    std::string Dump() override {
        std::string out;
        DumpInto(out, 0);
        return out;
    }

    void DumpInto(std::string& out, int depth) {
        const std::string indent(static_cast<size_t>(depth) * 2, ' ');
        for (const auto& [key, value] : m_values) {
            out += indent + key + ": ";
            DumpValue(out, key, value, depth);
            out += "\n";
        }
    }

private:
    template <class T>
    HRESULT Set(const char* key, T value) {
        if (!key) return E_POINTER;
        m_values[key] = Value(std::move(value));
        return S_OK;
    }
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
        if (!typed) return E_INVALIDARG;
        *out = typed->get();
        (*out)->AddRef();
        return S_OK;
    }
    const Value* Find(const char* key) const {
        const auto it = m_values.find(key);
        return it == m_values.end() ? nullptr : &it->second;
    }

    static bool IntegerText(const Value& value, std::wstring& text) {
        if (const auto* v = std::get_if<uint32_t>(&value))
            text = std::to_wstring(*v);
        else if (const auto* v = std::get_if<int32_t>(&value))
            text = std::to_wstring(*v);
        else if (const auto* v = std::get_if<uint64_t>(&value))
            text = std::to_wstring(*v);
        else if (const auto* v = std::get_if<uint16_t>(&value))
            text = std::to_wstring(*v);
        else if (const auto* v = std::get_if<bool>(&value))
            text = *v ? L"1" : L"0";
        else
            return false;
        return true;
    }

    static void DumpValue(std::string& out, const std::string& key, const Value& value, int depth) {
        static const char* const kNames[] = {"",       "dword", "int", "u64",  "word", "bool",
                                             "double", "str",   "buf", "data", "array"};
        out += kNames[value.index()];
        out += " ";
        std::wstring text;
        if (IsSecretKey(key) && (value.index() == static_cast<size_t>(Type::Str) ||
                                 value.index() == static_cast<size_t>(Type::Buf))) {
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
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        } else if (const auto* bag = std::get_if<CComPtr<IMVData>>(&value)) {
            out += "{\n";
            static_cast<MVData*>(bag->get())->DumpInto(out, depth + 1);
            out += std::string(static_cast<size_t>(depth) * 2, ' ') + "}";
        } else if (const auto* array = std::get_if<CComPtr<IMVArray>>(&value)) {
            const uint32_t count = (*array)->GetCount();
            out += "[" + std::to_string(count) + "]";
            for (uint32_t i = 0; i < count; ++i) {
                CComPtr<IMVData> item;
                (*array)->GetItem(i, &item);
                out += "\n" + std::string(static_cast<size_t>(depth + 1) * 2, ' ') + "{\n";
                static_cast<MVData*>(item.get())->DumpInto(out, depth + 2);
                out += std::string(static_cast<size_t>(depth + 1) * 2, ' ') + "}";
            }
        }
    }

    void Write(Writer& w) {
        w.Le(m_values.size(), 4);
        for (const auto& [key, value] : m_values) {
            w.Le(key.size(), 2);
            for (char c : key) w.U8(static_cast<uint8_t>(c));
            w.U8(static_cast<uint8_t>(value.index()));
            std::visit(
                [&w](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, bool>) {
                        w.U8(v ? 1 : 0);
                    } else if constexpr (std::is_same_v<T, double>) {
                        uint64_t bits;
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
                        const std::vector<uint8_t> nested = v->Serialize();
                        w.Bytes(nested.data(), nested.size());
                    } else if constexpr (std::is_same_v<T, CComPtr<IMVArray>>) {
                        w.Le(v->GetCount(), 4);
                        for (uint32_t i = 0; i < v->GetCount(); ++i) {
                            CComPtr<IMVData> item;
                            v->GetItem(i, &item);
                            const std::vector<uint8_t> nested = item->Serialize();
                            w.Bytes(nested.data(), nested.size());
                        }
                    }
                },
                value);
        }
    }

    static bool ReadNested(const uint8_t* p, size_t n, int depth, CComPtr<IMVData>& out) {
        auto* bag = new MVData;
        out.Attach(bag);
        bag->AddRef();
        Reader nested(p, n);
        return Read(nested, bag->m_values, depth + 1) && nested.AtEnd();
    }

    static bool Read(Reader& r, std::map<std::string, Value>& values, int depth) {
        if (depth > kMaxDepth) return false;
        uint64_t count = 0;
        if (!r.Le(count, 4)) return false;
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* p = nullptr;
            size_t n = 0;
            uint64_t type = 0, v = 0;
            if (!r.Run(p, n, 2) || n == 0 || !r.Le(type, 1)) return false;
            std::string key(reinterpret_cast<const char*>(p), n);
            Value value;
            switch (static_cast<Type>(type)) {
                case Type::DWord:
                    if (!r.Le(v, 4)) return false;
                    value = static_cast<uint32_t>(v);
                    break;
                case Type::Int:
                    if (!r.Le(v, 4)) return false;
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
                case Type::Bool:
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
                    CComPtr<IMVArray> holder(array);
                    for (uint64_t k = 0; k < items; ++k) {
                        CComPtr<IMVData> bag;
                        if (!r.Run(p, n) || !ReadNested(p, n, depth, bag)) return false;
                        array->Append(bag);
                    }
                    value = holder;
                    break;
                }
                default:
                    return false;
            }
            values[std::move(key)] = std::move(value);
        }
        return true;
    }

    std::map<std::string, Value> m_values;
};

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
    if (!data || FAILED(data->GetStr(key, &text))) return CMVStringW(fallback);
    return CMVStringW(text.str());
}
}  // namespace Util::Data

namespace Util::Convert {
HRESULT ConvertMVDataStringBundle(IMVData* data) {
    if (!data) return E_POINTER;
    for (const std::string& key : data->Keys()) {
        if (key.starts_with("buf")) continue;
        CComPtr<IMVBuffer> bytes;
        if (FAILED(data->GetBuf(key.c_str(), &bytes))) continue;
        const std::string utf8(reinterpret_cast<const char*>(bytes->GetData()), bytes->GetSize());
        data->SetStr(key.c_str(), Utf8ToWS(utf8).c_str());
    }
    return S_OK;
}
}  // namespace Util::Convert
