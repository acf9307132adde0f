// The host's converter between protobuf-shaped bag trees and protobuf bytes, for the CS requests
// and system data it carries by message type name. A message's table maps each bag key to its field
// number; the key's prefix gives the type: "uint32_" (varint, a u32 value), "uint64_" (varint, a
// u64 value), "enum_" (varint, an i32
// value), "str_" (UTF-8 string, a wide text), "bytes_" (bytes), "msg_" (a nested message, a bag) and
// "rpt_msg_" (repeated nested messages, an array of bags). Encoding writes the table's fields in
// field-number order and skips keys the table lacks (such as "wCsCmdNo:"); decoding skips unknown
// fields and refuses malformed input, wrong wire types, lengths beyond the input and nesting deeper
// than 16, allocating nothing beyond what the input holds. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/host/mv_data.h"

namespace host {

struct ProtoMessage;

struct ProtoField {
    const char* key;
    uint32_t number;
    const ProtoMessage* message;  // the nested message of "msg_" and "rpt_msg_" keys
};

struct ProtoMessage {
    const char* name;
    std::span<const ProtoField> fields;  // in field-number order
};

// Nothing when a value has another type than its key's prefix says.
std::optional<std::vector<uint8_t>> EncodeProtoBag(IMVData* bag, const ProtoMessage& message);
// A new bag; null for bytes that are not such a message.
CComPtr<IMVData> DecodeProtoBag(const uint8_t* data, size_t size, const ProtoMessage& message);

}  // namespace host
