// The bodies of the printer bind-status check: the request's protobuf message (fields 1 serial
// number, 2 make and model, 3 product number, 4 printer id, each UTF-8 text) and the reply's
// (1 status, 2 the printer's device id as decimal text, 3 the QR-code picture URL, 4 the URL the
// QR code opens). Reply bytes come from the network: read through the core's bounds-checked
// message store. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace webbridge {

struct BindStatusQuery {
    std::string SerialNumber;
    std::string MakeAndModel;
    std::string ProductNumber;
    std::string PrinterID;
};

struct BindStatusReply {
    uint32_t dwStatus = 0;
    std::string strDin;
    std::string strQrcodeUrl;
    std::string strQrOpenUrl;
};

std::string EncodeBindStatusQuery(const BindStatusQuery& query);
// The query a request body carries; nothing for bytes that are not a message.
std::optional<BindStatusQuery> DecodeBindStatusQuery(const uint8_t* data, uint32_t length);
// Nothing for bytes that are not a message.
std::optional<BindStatusReply> DecodeBindStatusReply(const uint8_t* data, uint32_t length);
// The device id of decimal text; 0 for anything else (empty, a sign, a non-digit, past 64 bits).
uint64_t ParseDecimalDin(const std::string& text);

}  // namespace webbridge
