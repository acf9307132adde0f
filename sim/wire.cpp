/*
 * Reads and writes protobuf fields and big-endian integers on byte buffers. ParseMessage splits a
 * message into a flat list of fields, which Find, VarintOf, TextOf and SubMessage then search;
 * nested messages stay raw bytes until SubMessage parses them. The writers append to the buffer
 * they are given, so fields come out in call order.
 */
#include "sim/wire.h"

namespace sim {
namespace {

// Seven bits per byte, lowest group first: AC 02 is 44 + (2 << 7) = 300. Fails when the input ends
// early or a tenth byte still asks for more; pos has moved by then.
bool ReadVarint(const CBIBuffer& in, size_t& pos, uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64 && pos < in.GetSize(); shift += 7) {
        const uint8_t byte = in[pos++];
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

void PutVarint(CBIBuffer& out, uint64_t value) {
    while (value >= 0x80) {
        out.Append(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.Append(static_cast<uint8_t>(value));
}

}  // namespace

uint64_t ReadBE(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

void PutBE(CBIBuffer& out, uint64_t value, size_t n) {
    // n may be at most 8, as a wider shift is undefined; bytes of the value above n are dropped.
    for (size_t i = n; i-- > 0;) out.Append(static_cast<uint8_t>(value >> (8 * i)));
}

std::optional<std::vector<WireField>> ParseMessage(const CBIBuffer& in) {
    std::vector<WireField> fields;
    size_t pos = 0;
    while (pos < in.GetSize()) {
        uint64_t tag = 0;
        // Field numbers run from 1 to 2^29 - 1. Empty input never gets here and gives an empty
        // list, not nullopt.
        if (!ReadVarint(in, pos, tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1FFFFFFF) return std::nullopt;
        WireField field;
        field.dwNumber = static_cast<uint32_t>(tag >> 3);
        switch (tag & 7) {
            case 0:
                if (!ReadVarint(in, pos, field.ddwValue)) return std::nullopt;
                break;
            case 2: {
                uint64_t len = 0;
                // Compared with what is left rather than adding len to pos, which a huge length
                // could overflow.
                if (!ReadVarint(in, pos, len) || len > in.GetSize() - pos) return std::nullopt;
                field.bBytes = true;
                field.bufBytes.Assign(in.GetBuffer() + pos, static_cast<size_t>(len));
                pos += static_cast<size_t>(len);
                break;
            }
            default:
                return std::nullopt;
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

const WireField* Find(const std::vector<WireField>& fields, uint32_t number, bool bytes) {
    for (const auto& f : fields) {
        // The pointer leads into the caller's vector and is valid only while that stays unchanged.
        if (f.dwNumber == number && f.bBytes == bytes) return &f;
    }
    return nullptr;
}

void PutVarintField(CBIBuffer& out, uint32_t number, uint64_t value) {
    // Varints have wire type 0, so the shifted number is the whole tag: field 1 gives 08.
    PutVarint(out, static_cast<uint64_t>(number) << 3);
    PutVarint(out, value);
}

std::optional<std::vector<WireField>> SubMessage(const std::vector<WireField>& fields, uint32_t number) {
    const WireField* field = Find(fields, number, true);
    if (!field) return std::nullopt;
    return ParseMessage(field->bufBytes);
}

uint64_t VarintOf(const std::vector<WireField>& fields, uint32_t number) {
    const WireField* field = Find(fields, number, false);
    // An absent field and a stored 0 look the same here; use Find to tell them apart.
    return field ? field->ddwValue : 0;
}

std::string TextOf(const std::vector<WireField>& fields, uint32_t number) {
    const WireField* field = Find(fields, number, true);
    return field ? std::string(field->bufBytes.View()) : std::string();
}

void PutBytesField(CBIBuffer& out, uint32_t number, const CBIBuffer& bytes) {
    // The low bits 2 mark length-delimited data: field 2 with three bytes starts 12 03.
    PutVarint(out, static_cast<uint64_t>(number) << 3 | 2);
    PutVarint(out, bytes.GetSize());
    out.Append(bytes);
}

}  // namespace sim
