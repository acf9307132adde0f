// The peers' own readers and writers of wire data: big-endian integers and protobuf fields (varints
// and length-delimited bytes, the only kinds the services here exchange). Written apart from the
// client's packer and field store on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/buffer.h"

namespace sim {

// The `n`-byte big-endian integer at `p`; the caller has checked that the bytes are there.
uint64_t ReadBE(const uint8_t* p, size_t n);
void PutBE(CBIBuffer& out, uint64_t value, size_t n);

// One field of a protobuf message.
struct WireField {
    uint32_t dwNumber = 0;
    bool bBytes = false;
    uint64_t ddwValue = 0;
    CBIBuffer bufBytes;
};

// Nullopt for anything but a sequence of well-formed varint and length-delimited fields.
std::optional<std::vector<WireField>> ParseMessage(const CBIBuffer& in);
// The first field of that number and kind, or null.
const WireField* Find(const std::vector<WireField>& fields, uint32_t number, bool bytes);
// The bytes of field `number`, parsed as a message; nullopt when either step fails.
std::optional<std::vector<WireField>> SubMessage(const std::vector<WireField>& fields, uint32_t number);
// The value of varint field `number`, 0 when absent.
uint64_t VarintOf(const std::vector<WireField>& fields, uint32_t number);
// The bytes of field `number` as text, "" when absent.
std::string TextOf(const std::vector<WireField>& fields, uint32_t number);
void PutVarintField(CBIBuffer& out, uint32_t number, uint64_t value);
void PutBytesField(CBIBuffer& out, uint32_t number, const CBIBuffer& bytes);

}  // namespace sim
