/*
 * Walks a bag tree and a message table together, in both directions. Encoding goes through the
 * table and asks the bag for each key; decoding goes through the bytes and looks each field number
 * up in the table. Both take a field's type from its key through KindOf and call themselves for
 * nested messages, passing the depth down. A false from one level ends the whole conversion, so
 * the caller gets a complete result or none.
 */
#include "platform/host/proto_bag_codec.h"

#include <string_view>

#include "platform/host/mv_string.h"

namespace host {
namespace {

// The outermost message has depth 0, so sixteen levels below it pass and a seventeenth is refused.
// This bounds the recursion, whatever the input asks for.
constexpr int kMaxDepth = 16;

enum class Kind { kUInt32, kUInt64, kEnum, kStr, kBytes, kMsg, kRptMsg, kNone };

// None of these prefixes begins another, so the order of the tests does not matter.
Kind KindOf(std::string_view key) {
    if (key.starts_with("uint32_")) return Kind::kUInt32;
    if (key.starts_with("uint64_")) return Kind::kUInt64;
    if (key.starts_with("enum_")) return Kind::kEnum;
    if (key.starts_with("str_")) return Kind::kStr;
    if (key.starts_with("bytes_")) return Kind::kBytes;
    if (key.starts_with("msg_")) return Kind::kMsg;
    if (key.starts_with("rpt_msg_")) return Kind::kRptMsg;
    return Kind::kNone;
}

// Writes seven bits a byte, lowest first, with the top bit set on each byte but the last: 300
// becomes 0xAC 0x02.
void PutVarint(std::vector<uint8_t>& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

void PutLengthDelimited(std::vector<uint8_t>& out, uint32_t number, const uint8_t* data, size_t size) {
    // The tag is the field number above three bits of wire type, here 2 for length-delimited:
    // field 3 gives 0x1A.
    PutVarint(out, uint64_t{number} << 3 | 2);
    PutVarint(out, size);
    out.insert(out.end(), data, data + size);
}

bool EncodeInto(IMVData* bag, const ProtoMessage& message, int depth, std::vector<uint8_t>& out) {
    // A null bag fails here, which also covers a nested value that was fetched without error but
    // is null.
    if (!bag || depth > kMaxDepth) return false;
    for (const ProtoField& field : message.fields) {
        // An absent key writes nothing, while a key that is present with the value 0 is still
        // written.
        if (!bag->Has(field.key)) continue;
        switch (KindOf(field.key)) {
        case Kind::kUInt32: {
            uint32_t v = 0;
            if (FAILED(bag->GetDWord(field.key, &v))) return false;
            PutVarint(out, uint64_t{field.number} << 3);
            PutVarint(out, v);
            break;
        }
        case Kind::kUInt64: {
            uint64_t v = 0;
            if (FAILED(bag->GetUInt64(field.key, &v))) return false;
            PutVarint(out, uint64_t{field.number} << 3);
            PutVarint(out, v);
            break;
        }
        case Kind::kEnum: {
            int32_t v = 0;
            if (FAILED(bag->GetInt(field.key, &v))) return false;
            PutVarint(out, uint64_t{field.number} << 3);
            PutVarint(out, static_cast<uint64_t>(static_cast<int64_t>(v)));  // negative: ten bytes, as int32
            break;
        }
        case Kind::kStr: {
            const std::string text = Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(bag, field.key).str());
            PutLengthDelimited(out, field.number, reinterpret_cast<const uint8_t*>(text.data()), text.size());
            break;
        }
        case Kind::kBytes: {
            CComPtr<IMVBuffer> buf;
            if (FAILED(bag->GetBuf(field.key, &buf))) return false;
            // A null buffer becomes a field of length 0.
            PutLengthDelimited(out, field.number, buf ? buf->GetData() : nullptr, buf ? buf->GetSize() : 0);
            break;
        }
        case Kind::kMsg: {
            CComPtr<IMVData> child;
            // The nested message is built in a buffer of its own because its length must be
            // written before its bytes.
            std::vector<uint8_t> bytes;
            if (FAILED(bag->GetData(field.key, &child)) || !field.message ||
                !EncodeInto(child, *field.message, depth + 1, bytes)) {
                return false;
            }
            PutLengthDelimited(out, field.number, bytes.data(), bytes.size());
            break;
        }
        case Kind::kRptMsg: {
            CComPtr<IMVArray> items;
            if (FAILED(bag->GetArray(field.key, &items)) || !items || !field.message) return false;
            // Each item becomes a separate field with the same number, so an empty array writes
            // nothing and decodes as an absent key.
            for (uint32_t i = 0; i < items->GetCount(); ++i) {
                CComPtr<IMVData> item;
                std::vector<uint8_t> bytes;
                if (FAILED(items->GetItem(i, &item)) || !EncodeInto(item, *field.message, depth + 1, bytes))
                    return false;
                PutLengthDelimited(out, field.number, bytes.data(), bytes.size());
            }
            break;
        }
        case Kind::kNone:
            return false;  // a table that names a key without a type
        }
    }
    return true;
}

// A cursor over borrowed bytes, which must outlive it. Each read checks what is left before it
// moves, so m_p does not pass m_end. A failed Varint may already have moved the cursor, so callers
// give up rather than try again.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
    bool AtEnd() const { return m_p == m_end; }
    bool Varint(uint64_t& v) {
        v = 0;
        // The shifts run from 0 to 63, which allows the ten bytes that 64 bits need. Of the tenth
        // byte only the lowest bit fits; the others are shifted out.
        for (int shift = 0; shift < 70; shift += 7) {
            if (m_p == m_end) return false;
            const uint8_t b = *m_p++;
            v |= uint64_t{b & 0x7Fu} << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    bool Bytes(const uint8_t*& data, size_t& size) {
        uint64_t len = 0;
        // The length is compared in 64 bits before it is narrowed, so a huge one can neither wrap
        // to a small size nor carry the pointer past the end.
        if (!Varint(len) || len > static_cast<uint64_t>(m_end - m_p)) return false;
        data = m_p;
        size = static_cast<size_t>(len);
        m_p += len;
        return true;
    }
    bool Skip(size_t n) {
        if (n > static_cast<size_t>(m_end - m_p)) return false;
        m_p += n;
        return true;
    }

private:
    const uint8_t* m_p;
    const uint8_t* const m_end;
};

// An unknown field must still be well formed, since only its wire type tells where the next tag
// starts.
bool SkipField(Reader& in, uint32_t wireType) {
    uint64_t v = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    switch (wireType) {
    case 0: return in.Varint(v);
    case 1: return in.Skip(8);
    case 2: return in.Bytes(data, size);
    case 5: return in.Skip(4);
    default: return false;  // groups are not ours
    }
}

const ProtoField* FindField(const ProtoMessage& message, uint64_t number) {
    for (const ProtoField& field : message.fields)
        if (field.number == number) return &field;
    return nullptr;
}

bool DecodeInto(const uint8_t* data, size_t size, const ProtoMessage& message, int depth, IMVData* bag) {
    if (depth > kMaxDepth) return false;
    Reader in(data, size);
    while (!in.AtEnd()) {
        uint64_t tag = 0;
        // Field number 0 is not valid in protobuf, and 0x1FFFFFFF, 2^29 - 1, is the highest it
        // allows.
        if (!in.Varint(tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1FFFFFFF) return false;
        const auto wireType = static_cast<uint32_t>(tag & 7);
        const ProtoField* field = FindField(message, tag >> 3);
        if (!field) {
            if (!SkipField(in, wireType)) return false;
            continue;
        }
        const Kind kind = KindOf(field->key);
        if (kind == Kind::kUInt32 || kind == Kind::kUInt64 || kind == Kind::kEnum) {
            uint64_t v = 0;
            if (wireType != 0 || !in.Varint(v)) return false;
            // The two 32-bit kinds keep the low half of the varint: the ten bytes of -1 read as 64
            // set bits, are cut to 0xFFFFFFFF and stored as -1.
            if (kind == Kind::kUInt32) bag->SetDWord(field->key, static_cast<uint32_t>(v));
            else if (kind == Kind::kUInt64) bag->SetUInt64(field->key, v);
            else bag->SetInt(field->key, static_cast<int32_t>(static_cast<uint32_t>(v)));
            continue;
        }
        // Points into the caller's input, not at a copy.
        const uint8_t* bytes = nullptr;
        size_t len = 0;
        if (wireType != 2 || !in.Bytes(bytes, len)) return false;
        switch (kind) {
        case Kind::kStr:
            bag->SetStr(field->key,
                        Util::Convert::Utf8ToWS(std::string(reinterpret_cast<const char*>(bytes), len)).c_str());
            break;
        case Kind::kBytes:
            bag->SetBuf(field->key, bytes, static_cast<uint32_t>(len));
            break;
        case Kind::kMsg:
        case Kind::kRptMsg: {
            CComPtr<IMVData> child;
            if (!field->message || FAILED(Util::Data::CreateMVData(&child)) ||
                !DecodeInto(bytes, len, *field->message, depth + 1, child)) {
                return false;
            }
            if (kind == Kind::kMsg) {
                bag->SetData(field->key, child);
                break;
            }
            CComPtr<IMVArray> items;
            // The first item finds no array, so one is made and put in the bag; later items find
            // that one. The append comes after SetArray, so it relies on the bag keeping the array
            // itself.
            if (FAILED(bag->GetArray(field->key, &items)) || !items) {
                if (FAILED(Util::Data::CreateMVArray(&items))) return false;
                bag->SetArray(field->key, items);
            }
            items->Append(child);
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> EncodeProtoBag(IMVData* bag, const ProtoMessage& message) {
    std::vector<uint8_t> out;
    if (!EncodeInto(bag, message, 0, out)) return std::nullopt;
    return out;
}

CComPtr<IMVData> DecodeProtoBag(const uint8_t* data, size_t size, const ProtoMessage& message) {
    CComPtr<IMVData> bag;
    if (FAILED(Util::Data::CreateMVData(&bag)) || !DecodeInto(data, size, message, 0, bag)) return {};
    return bag;
}

}  // namespace host
