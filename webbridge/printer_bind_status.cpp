/*
 * Turns the bind-status structs into protobuf bytes and back by field number, and reads a device
 * id from decimal text. The query's encoder and decoder share the same four numbers, so they must
 * change together.
 */
#include "webbridge/printer_bind_status.h"

#include <limits>

#include "core/messaging/message_field_store.h"

namespace webbridge {

std::string EncodeBindStatusQuery(const BindStatusQuery& query) {
    MessageFieldStore message;
    message.SetBytes(1, query.SerialNumber);
    message.SetBytes(2, query.MakeAndModel);
    message.SetBytes(3, query.ProductNumber);
    message.SetBytes(4, query.PrinterID);
    std::string out;
    message.SerializeToString(&out, false);
    return out;
}

std::optional<BindStatusQuery> DecodeBindStatusQuery(const uint8_t* data, uint32_t length) {
    MessageFieldStore message;
    if (!data || !message.ParseFromArray(data, length)) return std::nullopt;
    return BindStatusQuery{message.GetBytes(1), message.GetBytes(2), message.GetBytes(3), message.GetBytes(4)};
}

std::optional<BindStatusReply> DecodeBindStatusReply(const uint8_t* data, uint32_t length) {
    MessageFieldStore message;
    if (!data || !message.ParseFromArray(data, length)) return std::nullopt;
    return BindStatusReply{message.GetUInt32(1), message.GetBytes(2), message.GetBytes(3), message.GetBytes(4)};
}

uint64_t ParseDecimalDin(const std::string& text) {
    // 20 digits is the length of the largest 64-bit value; longer text gives 0 even when the extra
    // digits are leading zeros.
    if (text.empty() || text.size() > 20) return 0;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so nothing wraps: after 1844674407370955161 a final 5 still
        // fits, while a final 6 lowers the limit to 1844674407370955160 and gives 0.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace webbridge
